// The subscription interface of everything that publishes events to observers.
#pragma once

#include "foundation/Export.h"

namespace Vornet {
namespace Core {

// Abstract publisher of events to observers of type Observer. The declaration
// order of the virtual operations is part of the binary contract with
// separately built plug-ins and hosts: Subscribe, Unsubscribe, destructor.
template <class Observer>
class GRABIX_TEMPLATE_VISIBLE EventPublisher {
public:
    EventPublisher() = default;
    EventPublisher(const EventPublisher&) = default;
    EventPublisher& operator=(const EventPublisher&) = default;

    // Adds `observer` once; a null pointer or one already subscribed changes nothing.
    virtual void Subscribe(Observer* observer) = 0;
    // Removes `observer`; a null pointer or one not subscribed changes nothing.
    virtual void Unsubscribe(Observer* observer) = 0;
    virtual ~EventPublisher() = default;
};

}  // namespace Core
}  // namespace Vornet
