#pragma once

#include <QLabel>
#include <QWidget>

namespace orvane::ui {

class ColorDot;
class SymbolView;

// A screen's header: its symbol, its title, and a dot (green while active) with the status.
class RoleHeader : public QWidget {
    Q_OBJECT
public:
    RoleHeader(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setStatus(const QString& status, bool isActive);
    QString title() const { return title_->text(); }
    QString status() const { return status_->text(); }
    bool isActive() const { return active_; }
    QColor dotColor() const;

private:
    SymbolView* symbol_;
    QLabel* title_;
    ColorDot* dot_;
    QLabel* status_;
    bool active_ = false;
};

} // namespace orvane::ui
