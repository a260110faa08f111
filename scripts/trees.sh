# The build trees of the whole test run (sourced by run-tests.sh and run-fuzz.sh).
#   build       g++: the plug-in, every test program, the benchmarks
#   build-asan  clang: the test programs that name AddressSanitizer, and the fuzz programs, all with
#               AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz programs with libFuzzer too)
#   build-tsan  g++: the test programs that name ThreadSanitizer
tv_tree_normal_args=()
tv_tree_asan_args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    -DTV_SANITIZE=address -DTV_FUZZ=ON -DTV_BUILD_BENCH=OFF)
tv_tree_tsan_args=(-DTV_SANITIZE=thread -DTV_BUILD_BENCH=OFF)
