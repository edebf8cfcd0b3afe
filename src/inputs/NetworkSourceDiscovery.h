#pragma once
// The lists of NDI and OMT sources on the network that the input pickers
// offer. Each discovery refreshes every 1.5 s while started and says when its
// first scan has finished, so that a picker can tell a search still running
// from one that found nothing. Main thread only.

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace tolvek {
class Scheduler;
class ScheduledTask;
}  // namespace tolvek

namespace tolvek::inputs {

class NDIBridgeFinder;

struct NDISource {
    std::string name;
    std::string urlAddress;
    bool operator==(const NDISource&) const = default;
};

struct OMTSourceDescriptor {
    std::string address;
    bool operator==(const OMTSourceDescriptor&) const = default;
};

// The user-facing name of an OMT address: the text inside its last
// parentheses ("Studio PC (Camera 1)" gives "Camera 1"); the whole address
// when it does not end with ")" or the parentheses hold only space.
std::string omtSourceDisplayName(const std::string& address);

// OMT picker order: display names compared case-insensitively, then the full
// addresses.
bool omtSourceComesBefore(const OMTSourceDescriptor& a, const OMTSourceDescriptor& b);

// What the two discoveries share: the 1.5 s refresh while started, the
// first-scan flag and the change signals, and a list that is published only
// when it differs from the one shown.
class PolledSourceDiscovery : public QObject {
    Q_OBJECT
public:
    ~PolledSourceDiscovery() override;

    virtual void refreshSources() = 0;
    bool hasCompletedInitialScan() const { return hasCompletedInitialScan_; }

signals:
    void sourcesChanged();
    void initialScanChanged();

protected:
    PolledSourceDiscovery(Scheduler& scheduler, QObject* parent);

    // Refreshes now and then every 1.5 s until stopRefreshing().
    void startRefreshing();
    void stopRefreshing();
    bool isRefreshing() const { return pollTask_ != nullptr; }
    void setInitialScan(bool completed);

    // Takes the found list when it differs (true then, after the signal) and
    // marks the first scan done.
    template <typename Source>
    bool publish(std::vector<Source>& shown, std::vector<Source> found) {
        const bool changed = found != shown;
        if (changed) {
            shown = std::move(found);
            emit sourcesChanged();
        }
        setInitialScan(true);
        return changed;
    }
    // Stopped: no first scan, an empty list.
    template <typename Source>
    void clear(std::vector<Source>& shown) {
        stopRefreshing();
        setInitialScan(false);
        if (shown.empty()) return;
        shown.clear();
        emit sourcesChanged();
    }

private:
    Scheduler& scheduler_;
    bool hasCompletedInitialScan_ = false;
    std::unique_ptr<ScheduledTask> pollTask_;
};

class NDIDiscovery final : public PolledSourceDiscovery {
    Q_OBJECT
public:
    explicit NDIDiscovery(QObject* parent = nullptr);
    NDIDiscovery(Scheduler& scheduler, QObject* parent = nullptr);
    ~NDIDiscovery() override;

    void startDiscovery();
    void refreshSources() override;
    void stopDiscovery();

    const std::vector<NDISource>& sources() const { return sources_; }
    bool isStarted() const { return finder_ != nullptr; }

private:
    std::vector<NDISource> sources_;
    std::unique_ptr<NDIBridgeFinder> finder_;
};

class OMTSourceDiscovery final : public PolledSourceDiscovery {
    Q_OBJECT
public:
    explicit OMTSourceDiscovery(QObject* parent = nullptr);
    OMTSourceDiscovery(Scheduler& scheduler, QObject* parent = nullptr);
    ~OMTSourceDiscovery() override;

    void startPolling();
    void refreshSources() override;
    void stopPolling();

    const std::vector<OMTSourceDescriptor>& sources() const { return sources_; }
    bool isPolling() const { return isRefreshing(); }

private:
    std::vector<OMTSourceDescriptor> sources_;
};

}  // namespace tolvek::inputs
