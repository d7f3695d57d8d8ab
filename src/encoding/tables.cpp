#include "encoding/tables.hpp"

#include "encoding/tables.inc"
