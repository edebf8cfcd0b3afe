/*
 * Provides a container that reports no identity, no root and an error for every item, so the
 * iCloud manager needs no null check for it.
 */
#include "uploads/UbiquityContainer.h"

namespace tolvek {
namespace {

class NoUbiquityContainer final : public UbiquityContainer {
public:
    bool hasIdentity() const override { return false; }
    std::optional<QString> documentsRoot() const override { return std::nullopt; }
    std::optional<UbiquityItemStatus> itemStatus(const QString&, UbiquityError* error) const override {
        if (error) *error = {UbiquityErrorCode::other, QStringLiteral("No iCloud container")};
        return std::nullopt;
    }
    // The handler is dropped, because hasIdentity() is constant and there is no change to report.
    void setIdentityChangedHandler(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<UbiquityContainer> UbiquityContainer::createSystem() { return std::make_unique<NoUbiquityContainer>(); }

}  // namespace tolvek
