// The desktop's machine-wide file types and associations: the folder that
// holds MIME packages and desktop entries ($MW_ROOT/usr/local/share), and
// the caches the desktop builds from them, rebuilt after a change. The
// product's unregistration and the recovery of an interrupted installation
// both leave the caches describing what is there, the same way.
#pragma once

#include <string>

#include "platform/file_system.hpp"

namespace mw::platform {

// $MW_ROOT/usr/local/share: MIME packages below mime/packages, desktop
// entries below applications.
std::string AssociationsFolder();

// Whether `path` lies in AssociationsFolder(): a change there calls for
// RefreshAssociations.
bool InAssociationsFolder(const std::string& path);

// Tells the desktop that file types and associations changed: runs
// update-mime-database and update-desktop-database on the machine-wide
// folders when the programs and folders exist. A cache that would describe
// nothing (no MIME package, no desktop entry left) is removed instead, with
// the MIME folders it leaves empty, so that nothing of it outlives what it
// described. Failures are ignored.
void RefreshAssociations(FileSystem& files);

}  // namespace mw::platform
