// The reference-counting base of every object that crosses a module boundary.
#pragma once

#include "foundation/Export.h"

namespace Vornet {

// Abstract base of every counted object, always inherited virtually. The
// declaration order of the virtual operations below is part of the binary
// contract with separately built plug-ins and hosts: destructor, AddRef,
// GetRefCount, Release.
class GRABIX_FOUNDATION_API IRefCountable {
public:
    IRefCountable() = default;
    IRefCountable(const IRefCountable&) = default;
    IRefCountable& operator=(const IRefCountable&) = default;

protected:
    virtual ~IRefCountable();

public:
    // Takes one reference; returns the count after it. Any thread.
    virtual unsigned int AddRef() const = 0;
    // The current count; changes nothing. Any thread.
    virtual unsigned int GetRefCount() const = 0;
    // Gives up one reference and returns the count left; the object deletes
    // itself when that is 0. Any thread; never throws.
    virtual unsigned int Release() const = 0;
};

// Hooks found by argument-dependent lookup from boost::intrusive_ptr. They call
// the virtual operations and delete nothing themselves.
inline void intrusive_ptr_add_ref(const IRefCountable* object) { object->AddRef(); }
inline void intrusive_ptr_release(const IRefCountable* object) { object->Release(); }

}  // namespace Vornet

#include <boost/intrusive_ptr.hpp>
