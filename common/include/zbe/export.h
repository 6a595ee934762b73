// Symbol visibility for the libraries' exported entry points.
#pragma once

#if defined(__GNUC__)
#define ZBE_EXPORT __attribute__((visibility("default")))
#else
#define ZBE_EXPORT
#endif

#ifdef __cplusplus
#define ZBE_EXTERN_C extern "C"
#else
#define ZBE_EXTERN_C
#endif
