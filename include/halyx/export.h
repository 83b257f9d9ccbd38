/* Symbol export control for the halyx SDK shared library. */
#ifndef HALYX_EXPORT_H
#define HALYX_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(HALYX_BUILDING_LIBRARY)
#    define HALYX_API __declspec(dllexport)
#  elif defined(HALYX_STATIC)
#    define HALYX_API
#  else
#    define HALYX_API __declspec(dllimport)
#  endif
#else
#  define HALYX_API __attribute__((visibility("default")))
#endif

#endif /* HALYX_EXPORT_H */
