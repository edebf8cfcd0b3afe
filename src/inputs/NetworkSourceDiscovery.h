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

class NDIDiscovery final : public QObject {
    Q_OBJECT
public:
    explicit NDIDiscovery(QObject* parent = nullptr);
    NDIDiscovery(Scheduler& scheduler, QObject* parent = nullptr);
    ~NDIDiscovery() override;

    void startDiscovery();
    void refreshSources();
    void stopDiscovery();

    const std::vector<NDISource>& sources() const { return sources_; }
    bool hasCompletedInitialScan() const { return hasCompletedInitialScan_; }
    bool isStarted() const { return finder_ != nullptr; }

signals:
    void sourcesChanged();
    void initialScanChanged();

private:
    void setInitialScan(bool completed);

    Scheduler& scheduler_;
    std::vector<NDISource> sources_;
    bool hasCompletedInitialScan_ = false;
    std::unique_ptr<NDIBridgeFinder> finder_;
    std::unique_ptr<ScheduledTask> pollTimer_;
};

class OMTSourceDiscovery final : public QObject {
    Q_OBJECT
public:
    explicit OMTSourceDiscovery(QObject* parent = nullptr);
    OMTSourceDiscovery(Scheduler& scheduler, QObject* parent = nullptr);
    ~OMTSourceDiscovery() override;

    void startPolling();
    void refreshSources();
    void stopPolling();

    const std::vector<OMTSourceDescriptor>& sources() const { return sources_; }
    bool hasCompletedInitialScan() const { return hasCompletedInitialScan_; }
    bool isPolling() const { return pollTask_ != nullptr; }

signals:
    void sourcesChanged();
    void initialScanChanged();

private:
    void setInitialScan(bool completed);

    Scheduler& scheduler_;
    std::vector<OMTSourceDescriptor> sources_;
    bool hasCompletedInitialScan_ = false;
    std::unique_ptr<ScheduledTask> pollTask_;
};

}  // namespace tolvek::inputs
