// The "Posts" view on the "Listed" page: the post running on each marketplace and for how long,
// the ones waiting, and how the last ones ended, drawn from the posting journal; the running
// post of a marketplace can be stopped from here.
#pragma once

#include <QWidget>

class QPushButton;
class QTableWidget;
class QTimer;

class TPostsView : public QWidget
{
    Q_OBJECT

public:
    explicit TPostsView(QWidget *parent = nullptr);

    // How many ended posts are shown.
    static const int FINISHED_SHOWN = 20;

    QTableWidget *tblPosts;
    QPushButton *btnStopPost;

public slots:
    void Refresh();
    // Asks, then stops the selected running post.
    void btnStopPostClick();

private:
    void UpdateStop();

    QTimer *timer;
};
