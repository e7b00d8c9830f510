# The sanitizers of every sanitized build (TINCTORA_SANITIZE and the fuzzer): what the
# compiler and the linker are given. The run-time settings are tinctora_sanitizer_options
# in tools/setup.sh.
set(TINCTORA_SANITIZER_COMPILE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
set(TINCTORA_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
