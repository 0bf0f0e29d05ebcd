# Sourced by the build scripts with $root set to the clone. The compiler cache lives outside the clone, so a fresh
# clone (CI's, a second work tree) reuses what this machine compiled before; paths under the clone are hashed
# relative to it for the same reason. Every setting can be overridden from the environment (CCACHE_DISABLE=1
# turns the cache off).
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrelia/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Precompiled headers are only safe to cache when ccache may ignore the macros they define and the time macros.
#
# ccache's check of a header's time stamps stays on: a header saved while a compile that reads it runs leaves a
# result made of its old bytes, which ccache would otherwise file under the new bytes it hashes afterwards, and
# hand to every clone that has the new header. A precompiled header filed so hides every declaration that was
# added since from each file of its component, in every clone, until the cache is cleared.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
# Part of every key: raising it abandons every result filed before, for a cache that holds one filed wrongly.
export CCACHE_NAMESPACE=${CCACHE_NAMESPACE:-kestrelia-2}
