#pragma once

#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace orvane::ui {

// A rounded panel of rows stacked without spacing, a thin divider between consecutive rows.
// A hidden row takes no space and gets no divider.
class InfoSection : public QWidget {
    Q_OBJECT
public:
    explicit InfoSection(QWidget* parent = nullptr);

    // Room above the first row and below the last; none at first.
    void setVerticalPadding(int pixels);

    // Appends a row (an InfoRow or any widget) and takes it over.
    void addRow(QWidget* row);
    // The rows in their order, hidden ones included.
    const std::vector<QWidget*>& rows() const { return rows_; }
    // The rows shown now.
    std::vector<QWidget*> visibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
};

} // namespace orvane::ui
