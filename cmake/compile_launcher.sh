#!/bin/sh
# The compiler launcher: ccache for every compile but that of a precompiled header. ccache may answer a header's
# compile with a cached .gch whose preprocessed text matched (a change to comments alone keeps it), but GCC
# checks the headers a .gch holds against their bytes, so every `#pragma once` header of a stale .gch is read
# again after it ("redefinition of ..."). A precompiled header is therefore always compiled afresh.
for arg in "$@"; do
  case $arg in
    *.gch) exec "$@" ;;
  esac
done
exec ccache "$@"
