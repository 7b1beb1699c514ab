#pragma once

class QWidget;

// Builds the window of this process (the root view with its main page),
// places and shows it. Called once, after start-up.
QWidget *createRootWindow();
