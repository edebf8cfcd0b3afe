#pragma once
// The catalogue of symbol images the overlay can draw (the icon registry),
// as far as the developer QLab test marker asks it: whether a symbol name
// has an image. A name the catalogue does not know gives a marker without a
// symbol.
//
// Thread: main thread.

#include <QString>

namespace tolvek::eos {

class SymbolCatalogue {
public:
    virtual ~SymbolCatalogue() = default;
    virtual bool hasSymbol(const QString& name) const = 0;
};

}  // namespace tolvek::eos
