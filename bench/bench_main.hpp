#pragma once
// The main of the benchmark programs.

namespace bench {

// Tells the allocator to keep freed memory in the process, so that iterations that build and
// free a tree measure the work rather than the kernel handing out fresh pages again (the cost
// of first-touch page faults in one cold parse shows in parse_page_file), then runs the
// registered benchmarks with the command line's options. Returns main's exit status.
int run_benchmarks(int argc, char** argv);

}  // namespace bench
