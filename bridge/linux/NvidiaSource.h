// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge/ReadingSource.h"

namespace kelvane {

struct NvidiaSourceOptions {
    // Found as the dynamic loader finds it (LD_LIBRARY_PATH, ld.so.cache): the name the driver installs.
    std::string library = "libnvidia-ml.so.1";
    // How long one pass over every GPU may take.
    std::chrono::milliseconds deadline{1000};
    // How long opening waits for the library to start and find the GPUs: without the driver's
    // persistence daemon that can take a second or more. A start that takes longer goes on,
    // and its GPUs answer from the first pass after it.
    std::chrono::milliseconds startWait{3000};
};

// NVIDIA GPUs through the driver's management library (NVML), opened at run time: temperature,
// fan duty, power draw and clocks, keyed by PCI address as `sensors` would name the chip
// ("nvidia-pci-0100/temp"). Every library call runs on a thread of its GPU, so a call that
// blocks in the driver makes that GPU not answer instead of holding up the pass; later passes
// skip it until the call returns. A reading the library lacks or does not support is left out.
//
// Null when the library is absent, fails to start or finds no GPU within `startWait`: no NVIDIA source.
// The library is opened once and closed when the source and its last call are gone.
std::shared_ptr<ReadingSource> openNvidiaSource(const NvidiaSourceOptions& options = {});

// "00000000:01:00.0" (or "0000:01:00.0") -> "nvidia-pci-0100": domain, bus, device and function
// folded as libsensors folds a PCI chip's address. Empty when the text is no PCI bus id.
std::string nvidiaChipName(const std::string& pciBusId);

}  // namespace kelvane
