#pragma once

#include <QWidget>

class QGridLayout;
class QStackedLayout;
class QLabel;
class QScrollArea;
class RemotePanel;

// What a panel without tabs shows: a card for every configured remote (a
// click on Open gives the panel a tab), an invitation to add storage when
// there is none, a spinner while the remote list loads and its fault when
// it failed.
class ExplorerEmptyPanel : public QWidget {
    Q_OBJECT
public:
    enum class Face { loading, failed, addStorage, cards };
    ExplorerEmptyPanel(int panelIndex, QWidget *parent = nullptr);

    Face face() const { return _face; }
    QList<RemotePanel *> cards() const;
    int columns() const { return _columns; }
    QWidget *addStorageBox() const { return _addStorage; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void rebuild();
    void layoutCards();

    int _panelIndex;
    Face _face = Face::loading;
    QStackedLayout *_stack;
    QWidget *_loading;
    QLabel *_failed;
    QWidget *_addStorage;
    QLabel *_addStorageText;
    QScrollArea *_scroll;
    QWidget *_grid;
    QGridLayout *_gridLayout;
    int _columns = 0;
    bool _dirty = true;
};
