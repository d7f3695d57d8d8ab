// End-to-end tests of the scrap binary (being written).
#include <gtest/gtest.h>
