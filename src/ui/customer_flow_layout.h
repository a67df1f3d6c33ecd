// A row of buttons, centred, that moves a button to a line of its own when the row is too narrow for its
// text (the graceful-abort countdown on the abort button is much longer than "■  ABORT"), so a button is
// never cut off.
#pragma once

#include <QLayout>
#include <QList>

namespace orvi::customer {

class CentredFlowLayout final : public QLayout {
public:
    explicit CentredFlowLayout(int h_spacing, int v_spacing, QWidget* parent = nullptr);
    ~CentredFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items (unless only measuring) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int h_spacing_;
    int v_spacing_;
};

}  // namespace orvi::customer
