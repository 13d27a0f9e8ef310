// The Grabix interface version a module is compiled against.
#pragma once

// Major: changes whenever the binary contract between the factory, plug-ins and
// hosts breaks (slot orders, record layouts, creator types); the loader refuses
// a plug-in built for another major. Minor: additions that keep the contract.
// Patch: fixes. The build checks that these match the project version.
#define GRABIX_VERSION_MAJOR 2
#define GRABIX_VERSION_MINOR 0
#define GRABIX_VERSION_PATCH 0

#define GRABIX_VERSION_TEXT_(value) #value
#define GRABIX_VERSION_TEXT(value) GRABIX_VERSION_TEXT_(value)
// "MAJOR.MINOR.PATCH", a string literal.
#define GRABIX_VERSION_STRING                 \
    GRABIX_VERSION_TEXT(GRABIX_VERSION_MAJOR) \
    "." GRABIX_VERSION_TEXT(GRABIX_VERSION_MINOR) "." GRABIX_VERSION_TEXT(GRABIX_VERSION_PATCH)
