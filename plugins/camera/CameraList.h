// Turns the capture nodes a V4L2 source found into its camera list: one entry
// per physical device, in node-number order, each with an id no other camera
// has.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "interfaces/DeviceInfo.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// One capture node, as a source read it.
struct CameraCandidate {
    // N of the node's name video<N>: the order of the list.
    long number = 0;
    // The physical device (a sysfs path): nodes that share it are one camera,
    // listed under the lowest node.
    std::string physical;
    // The ids this camera may take, the preferred one first (empty ones are
    // skipped). The last one must be unique to the physical device (one made
    // from its bus path), so that every camera gets an id of its own.
    std::vector<std::string> ids;
    // The camera; its id is set by CameraList::Assemble.
    DeviceInfo device;
};

// Assembles the lists of one source and remembers which shared ids it
// reported, so that a lasting collision is logged once.
// Not thread-safe: the source's enumeration lock guards it.
class CameraList {
public:
    explicit CameraList(std::string monitorName) : monitorName(std::move(monitorName)) {}

    // Orders `candidates` by node number, keeps the first node of each
    // physical device and gives each camera its first id that no other camera
    // in the list shares. Cameras that share an id (several devices with one
    // serial number) all move on to their next id; each id found shared is
    // logged at WARNING once, with the cameras and the ids they get, until a
    // list no longer has it shared. Never drops a camera.
    std::vector<DeviceInfo> Assemble(std::vector<CameraCandidate> candidates);

private:
    const std::string monitorName;
    // The ids found shared by the previous list.
    std::set<std::string> reported;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
