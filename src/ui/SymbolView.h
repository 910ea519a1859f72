#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace orvane::ui {

// A line icon drawn with the painter: "display" (one screen), "display.2" (two screens) or
// "lock.display" (a screen with a padlock), `points` high in a box `boxWidth` × `boxHeight`.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, int points, int boxWidth, int boxHeight, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    // The colour of the strokes; the text colour when unset.
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int points_;
    QColor color_;
};

} // namespace orvane::ui
