#pragma once
// Screenshots of the source pages and their parts: a widget rendered over the
// dark window background, kept under artifacts/settings in the build folder.

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace tolvek::views::settings::testing {

QImage renderOnDarkBackground(QWidget& widget, QSize size);
// Writes the image to artifacts/settings/<name>.png; returns the path.
QString saveSettingsArtifact(const QImage& image, const QString& name);

}  // namespace tolvek::views::settings::testing
