#include <wk-v1-impl.c>
