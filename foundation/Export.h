// Symbol export macros: what each Grabix library makes visible to other modules.
#pragma once

// Every library is built with hidden visibility; only what carries one of these
// macros is seen by hosts and plug-ins. On Windows the same macros pick
// dllexport while a library is built and dllimport while it is used.
#if defined(_WIN32)
#define GRABIX_EXPORT __declspec(dllexport)
#define GRABIX_IMPORT __declspec(dllimport)
#else
#define GRABIX_EXPORT __attribute__((visibility("default")))
#define GRABIX_IMPORT __attribute__((visibility("default")))
#endif

#if defined(GRABIX_BUILDING_FOUNDATION)
#define GRABIX_FOUNDATION_API GRABIX_EXPORT
#else
#define GRABIX_FOUNDATION_API GRABIX_IMPORT
#endif

#if defined(GRABIX_BUILDING_INTERFACES)
#define GRABIX_INTERFACES_API GRABIX_EXPORT
#else
#define GRABIX_INTERFACES_API GRABIX_IMPORT
#endif

#if defined(GRABIX_BUILDING_CAPTURE_FACTORY)
#define GRABIX_CAPTURE_FACTORY_API GRABIX_EXPORT
#else
#define GRABIX_CAPTURE_FACTORY_API GRABIX_IMPORT
#endif

// Header-only class templates (observer lists) shared across modules: their
// type information must be the same in every module that instantiates them.
#if defined(_WIN32)
#define GRABIX_TEMPLATE_VISIBLE
#else
#define GRABIX_TEMPLATE_VISIBLE __attribute__((visibility("default")))
#endif
