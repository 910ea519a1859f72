#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <functional>

namespace orvane::ui {

class SymbolView;

// One choice tile of the role chooser: a symbol, a title and a detail on a rounded tile;
// clicking anywhere on it performs the action.
class RoleButton : public QAbstractButton {
    Q_OBJECT
public:
    RoleButton(const QString& symbol, const QString& title, const QString& detail,
               std::function<void()> action, QWidget* parent = nullptr);

    QString title() const { return title_->text(); }
    QString detail() const { return detail_->text(); }
    QString symbol() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolView* symbol_;
    QLabel* title_;
    QLabel* detail_;
    std::function<void()> action_;
};

} // namespace orvane::ui
