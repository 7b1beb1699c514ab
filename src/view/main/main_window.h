#pragma once

#include <QMainWindow>

// The application's top-level window. It holds the main page.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
