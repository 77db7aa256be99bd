// The implementation of wk's handler API, compiled once for the package.
#include <wk-v1-impl.c>
