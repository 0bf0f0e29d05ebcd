# KESTRELIA_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# KESTRELIA_SANITIZE=thread with ThreadSanitizer. Meant for a build tree of its own (scripts/sanitize.sh), with
# the Python module off: the interpreter would have to preload the sanitizer runtime.
set(KESTRELIA_SANITIZE "" CACHE STRING "Sanitizer build: address (with undefined) or thread; empty for none")
set_property(CACHE KESTRELIA_SANITIZE PROPERTY STRINGS "" address thread)

if(KESTRELIA_SANITIZE STREQUAL "address")
  set(kestrelia_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(KESTRELIA_SANITIZE STREQUAL "thread")
  set(kestrelia_sanitize_flags -fsanitize=thread)
elseif(NOT KESTRELIA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRELIA_SANITIZE must be address, thread or empty, not '${KESTRELIA_SANITIZE}'")
endif()

if(kestrelia_sanitize_flags)
  # Frame pointers keep the reports' stacks whole; -O1 keeps the build and the runs bearable.
  add_compile_options(${kestrelia_sanitize_flags} -fno-omit-frame-pointer -g -O1)
  add_link_options(${kestrelia_sanitize_flags})
endif()
