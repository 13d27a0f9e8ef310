// The counting operations of a reference-counted interface, implemented once.
#pragma once

#include "foundation/RefCountImpl.h"

namespace Vornet {

// Implements AddRef, GetRefCount and Release of `Interface` (any interface
// that derives from IRefCountable) over an embedded RefCountImpl:
//
//   class MyMonitor final : public Vornet::RefCounted<IDeviceMonitor> { ... };
//
// The object deletes itself when Release gives up the last reference; give the
// concrete class a private destructor so that nothing else deletes it. A new
// object holds zero references: hand it out in a boost::intrusive_ptr, which
// takes the first. Copies start with their own count of zero. The counting
// operations may be called from any thread and never throw.
template <class Interface>
class RefCounted : public Interface {
public:
    unsigned int AddRef() const override { return refCount.AddRefImpl(); }
    unsigned int GetRefCount() const override { return refCount.GetRefCountImpl(); }
    unsigned int Release() const override {
        const unsigned int left = refCount.ReleaseImpl();
        if (left == 0) delete this;
        return left;
    }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) = default;
    ~RefCounted() override = default;

private:
    RefCountImpl refCount;
};

}  // namespace Vornet
