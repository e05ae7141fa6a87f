# The WebAssembly system (wasm32-wasi), which this CMake does not know:
# static archives, and programs as .wasm modules.
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
