#pragma once
// The iCloud Drive container as the iCloud upload manager sees it: whether
// the user has an identity, the container's documents root, and the upload
// state of an item in it. This platform has no such service: the system
// container has no identity and no root. Tests drive the manager with a fake.
//
// Main thread, except itemStatus, which any thread may call.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek {

// The file errors the manager tells apart.
enum class UbiquityErrorCode {
    fileExists = 516,
    fileWriteUnknown = 256,
    fileReadNoSuchFile = 259,
    other = 0,
};

struct UbiquityError {
    UbiquityErrorCode code = UbiquityErrorCode::other;
    QString description;
};

struct UbiquityItemStatus {
    bool uploaded = false;
    bool uploading = false;
    std::optional<UbiquityError> uploadingError;
};

class UbiquityContainer {
public:
    virtual ~UbiquityContainer() = default;

    virtual bool hasIdentity() const = 0;
    // The container's "Documents" folder; nothing without identity or container.
    virtual std::optional<QString> documentsRoot() const = 0;
    // The upload state of an item under the root; nothing with `error` set when it cannot be read.
    virtual std::optional<UbiquityItemStatus> itemStatus(const QString& path, UbiquityError* error) const = 0;
    // Called on the main thread after every change of the identity.
    virtual void setIdentityChangedHandler(std::function<void()> handler) = 0;

    // The platform's container: no identity here.
    static std::unique_ptr<UbiquityContainer> createSystem();
};

}  // namespace tolvek
