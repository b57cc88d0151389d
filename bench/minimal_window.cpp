// The yardsticks for the start-up benchmark: a Qt Widgets program that only shows one empty
// window of the main window's size, 692 x 396, and waits; with --text, the window also has a
// menu bar and a label, as any window with words in it does, so it reads the font
// configuration before it is shown (the empty one never does). The one with words is the
// start-up bar's yardstick; the empty one shows what Qt alone takes.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <cstring>

int main(int argc, char** argv)
{
    const bool text = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QApplication app(argc, argv);
    QMainWindow window;
    if (text) {
        window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Exit"));
        window.setCentralWidget(new QLabel(QStringLiteral("A window with words in it")));
    }
    window.resize(692, 396);
    window.show();
    return QApplication::exec();
}
