#!/bin/sh
# The compiler launcher: ccache for every compile, a precompiled header's in its depend mode.
#
# ccache's usual key for a result it has not seen by the bytes of its headers is the preprocessed text, which a
# change to comments alone keeps: it would then hand back a .gch made before the change. GCC checks the headers a
# .gch holds against their bytes, so every `#pragma once` header of such a stale .gch is read again after it
# ("redefinition of ..."). In depend mode the key is the bytes of every header the compiler's dependency file
# names, so a .gch is only ever reused for the very headers it was made of. Compiling it afresh instead is no
# answer: GCC never writes the same .gch twice, and each file that includes it would then miss the cache too.
#
# Depend mode needs direct mode, a second preprocessor run and a dependency file (-MD, which CMake always passes);
# whatever ccache's configuration says, they are asked for here. A .gch compile without a dependency file is left
# to the compiler alone.
gch=0
deps=0
for arg in "$@"; do
  case $arg in
    *.gch) gch=1 ;;
    -MD | -MMD) deps=1 ;;
  esac
done
if [ "$gch" = 1 ]; then
  [ "$deps" = 1 ] || exec "$@"
  unset CCACHE_NODEPEND CCACHE_NODIRECT CCACHE_NOCPP2
  CCACHE_DEPEND=1 CCACHE_DIRECT=1 CCACHE_CPP2=1
  export CCACHE_DEPEND CCACHE_DIRECT CCACHE_CPP2
fi
exec ccache "$@"
