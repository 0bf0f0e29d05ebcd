# Sourced by the build scripts with $root set to the clone. The compiler cache lives outside the clone, so a fresh
# clone (CI's, a second work tree) reuses what this machine compiled before; paths under the clone are hashed
# relative to it for the same reason. Every setting can be overridden from the environment (CCACHE_DISABLE=1
# turns the cache off).
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrelia/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Precompiled headers are only safe to cache when ccache may ignore their time stamps.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
