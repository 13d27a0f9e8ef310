// Turns the capture nodes a V4L2 source found into its camera list: one entry
// per physical device, in node-number order, each with an id no other camera
// has.
#include "camera/CameraList.h"

#include <algorithm>
#include <map>
#include <utility>

#include <glog/logging.h>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Moves `choice` to the next non-empty id of `candidate`; false when there is none.
bool Advance(const CameraCandidate& candidate, std::size_t& choice) {
    for (std::size_t next = choice + 1; next < candidate.ids.size(); ++next) {
        if (!candidate.ids[next].empty()) {
            choice = next;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<DeviceInfo> CameraList::Assemble(std::vector<CameraCandidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CameraCandidate& a, const CameraCandidate& b) { return a.number < b.number; });
    std::vector<CameraCandidate> cameras;
    std::set<std::string> physicalDevices;
    for (CameraCandidate& candidate : candidates) {
        if (physicalDevices.insert(candidate.physical).second) cameras.push_back(std::move(candidate));
    }

    // Each camera's current choice of id; -1 before the first one.
    std::vector<std::size_t> choices(cameras.size(), static_cast<std::size_t>(-1));
    std::vector<bool> hasId(cameras.size(), false);
    for (std::size_t i = 0; i < cameras.size(); ++i) hasId[i] = Advance(cameras[i], choices[i]);

    std::set<std::string> shared;
    for (;;) {
        std::map<std::string, std::vector<std::size_t>> holders;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            if (hasId[i]) holders[cameras[i].ids[choices[i]]].push_back(i);
        }
        bool moved = false;
        for (const auto& holder : holders) {
            if (holder.second.size() < 2) continue;
            // Every camera that has a further id moves on; one left without
            // keeps this id, which is then unique again.
            std::vector<std::size_t> movers;
            for (std::size_t i : holder.second) {
                if (Advance(cameras[i], choices[i])) movers.push_back(i);
            }
            if (movers.empty()) continue;
            moved = true;
            shared.insert(holder.first);
            if (reported.count(holder.first) == 0) {
                std::string cameraText;
                for (std::size_t i : movers) {
                    if (!cameraText.empty()) cameraText += ", ";
                    cameraText += cameras[i].device.path + " as " + cameras[i].ids[choices[i]];
                }
                LOG(WARNING) << monitorName << " monitor: " << holder.second.size() << " cameras share the id "
                             << holder.first << " (devices with one serial number); each is listed under an id "
                             << "from its bus path instead: " << cameraText;
            }
        }
        if (!moved) break;
    }
    reported = std::move(shared);

    std::vector<DeviceInfo> devices;
    devices.reserve(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        DeviceInfo device = std::move(cameras[i].device);
        device.id = hasId[i] ? cameras[i].ids[choices[i]] : cameras[i].physical;
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
