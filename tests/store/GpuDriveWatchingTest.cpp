// SPDX-License-Identifier: GPL-3.0-or-later
// NVIDIA GPUs (the stand-in driver library) and UDisks2 drives (mocked on a private system bus)
// in the store: pinned in the title, graphed, alerted, and marked when a GPU stops answering.
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCService.h"
#include "bridge/linux/NvidiaSource.h"
#include "bridge/linux/UDisks2Source.h"
#include "store/KelvaneStore.h"
#include "tests/bridge/linux/PrivateSystemBus.h"

namespace kelvane {
namespace {

// Runs a KelvaneStore over two sources whose far ends are faked: an NVIDIA source fed from a scene
// file, and a UDisks2 source on a private bus. The fixture moves its own clock 3 s forward before
// each pass, so how long an alert has held depends on the number of passes, not on real time. The
// test heats the GPU, declares it lost and brings it back, while the drive stays constant and
// shows that one failing reading leaves the other alone.
const char* const kGpu = "gpu 00000000:01:00.0 NVIDIA GeForce RTX 3080\n0 fans 1\n0 fan0 40\n0 power 215500\n";

class GpuDriveWatching : public ::testing::Test {
protected:
    void SetUp() override {
        const char* scene = std::getenv("KELVANE_NVML_STANDIN");
        ASSERT_TRUE(scene) << "the test runs with the stand-in's scene named";
        scene_ = scene;
        // Written before the source opens, so the first pass already finds a GPU at 50 °C.
        gpuAt(50);
        ASSERT_TRUE(
            bus.startUDisks2(R"({"drives": [{"id": "WDC_WD40EFRX_WD_WCC7K1234567", "model": "WDC WD40EFRX-68N32N0",
            "serial": "WD-WCC7K1234567", "device": "kelvanetestsdy", "kelvin": 311.15, "updated_ago": 5}]})"));
        ReadingSources sources;
        sources.sources.push_back(openNvidiaSource());
        UDisks2SourceOptions drives;
        drives.busAddress = bus.address();
        sources.sources.push_back(openUDisks2Source(drives));
        // Index 0 is the GPU source, 1 the drive source. A null one stops the setup here instead
        // of surfacing later as a missing reading.
        ASSERT_TRUE(sources.sources[0] && sources.sources[1]);
        SMCBridge::setService(std::make_shared<NoSMCService>());
        store = std::make_unique<KelvaneStore>(
            makeMemoryPreferences(), std::move(sources), nullptr, [this] { return now; }, false);
        now = now.addSecs(3);
        // The spy is connected before the refresh starts, so that a quick completion is not
        // missed.
        QSignalSpy done(store.get(), &KelvaneStore::refreshCompleted);
        store->refresh(false);
        ASSERT_TRUE(done.wait(20000));
    }
    void TearDown() override {
        store.reset();
        SMCBridge::setService(std::make_shared<NoSMCService>());
    }

    // Writes the scene to a second file and renames it over the first, so that a reader gets the
    // old scene or the new one, not half of one. The stream is a temporary, closed at the end of
    // its statement and so before the rename.
    void gpuAt(int celsius, const std::string& extra = "") {
        std::ofstream(scene_ + ".next") << kGpu << "0 temp " << celsius << "\n" << extra;
        std::filesystem::rename(scene_ + ".next", scene_);
    }
    void pinnedTick() {
        now = now.addSecs(3);
        QSignalSpy done(store.get(), &KelvaneStore::refreshCompleted);
        store->refreshMenuBarOnly();
        ASSERT_TRUE(done.wait(20000));
    }

    test::PrivateSystemBus bus;
    std::string scene_;
    QDateTime now{QDate(2026, 1, 5), QTime(12, 0), Qt::UTC};
    std::unique_ptr<KelvaneStore> store;
    const std::string gpu = "nvidia-pci-0100/temp";
    const std::string drive = "udisks2-serial-WD-WCC7K1234567/temp";
};

TEST_F(GpuDriveWatching, PinnedGraphedAlertedAndMarkedWhenTheGpuIsLost) {
    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    store->setMenuBarKeys({gpu, drive});
    store->setAlert(gpu, AlertRule{AlertDirection::above, 80, 6});
    // At 3 s a pass, 85, 86 and 87 lie 0, 3 and 6 s into the stretch above 80, so the alert fires
    // on the last.
    for (int c : {70, 85, 86, 87}) {
        gpuAt(c);
        pinnedTick();
    }
    ASSERT_EQ(fired.count(), 1) << "above 80 °C for 6 s";
    // The drive reports kelvin: 311.15 - 273.15 = 38 °C.
    EXPECT_EQ(store->menuBarTitle(), " 87\u00B0  38\u00B0");
    const ReadingHistory* h = store->history().find(gpu);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->maximum(), 87);
    ASSERT_NE(store->history().find(drive), nullptr);
    EXPECT_EQ(store->history().find(drive)->latest(), 38);

    // The GPU falls off the bus: out of the title, a gap in its history, said once.
    const std::uint64_t samples = h->sampleCount();
    // The scene still says 87 °C, so it is the lost line that takes the GPU out of the title. The
    // second pass checks for a repeated alert: the count must be 2, not 3.
    gpuAt(87, "0 lost\n");
    pinnedTick();
    pinnedTick();
    EXPECT_TRUE(store->isNotAnswering(gpu));
    EXPECT_EQ(store->menuBarTitle(), " 38\u00B0");
    EXPECT_EQ(store->history().find(gpu)->sampleCount(), samples);
    ASSERT_EQ(fired.count(), 2);
    EXPECT_TRUE(fired.last().at(0).toMap().value("summary").toString().endsWith(": not answering"));

    gpuAt(60);
    pinnedTick();
    EXPECT_FALSE(store->isNotAnswering(gpu));
    EXPECT_EQ(store->menuBarTitle(), " 60\u00B0  38\u00B0");
    EXPECT_EQ(store->history().find(gpu)->sampleCount(), samples + 1);

    // Both in the copied snapshot, the GPU in its section.
    const auto text = store->exportText().toStdString();
    EXPECT_NE(text.find(gpu + "\tnvml\tNVIDIA GeForce RTX 3080\t60 \u00B0C"), std::string::npos) << text;
    EXPECT_NE(text.find(drive + "\tudisks2\tWDC WD40EFRX-68N32N0\t38 \u00B0C"), std::string::npos) << text;
    const auto r = std::find_if(store->readings().begin(), store->readings().end(),
                                [this](const SMCReading& x) { return x.key == gpu; });
    ASSERT_NE(r, store->readings().end());
    EXPECT_EQ(r->category, SMCCategory::gpu);
}

}  // namespace
}  // namespace kelvane
