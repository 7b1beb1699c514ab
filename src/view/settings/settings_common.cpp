/*
 * Implements the controls and helpers that the settings pages share. Silent updates rest on two
 * means: callbacks hang on signals that Qt emits for user actions, such as clicked and activated,
 * or setValue blocks the signals while it writes. Colours put into style sheets and pixmaps are
 * fixed values, so they are set again whenever ThemeNotifier reports a change. SettingsTexts does
 * the same for texts when the language changes. Connections use the affected widget or object as
 * their context, so they end when it is destroyed.
 */
#include "view/settings/settings_common.h"

#include "util/clock.h"
#include "view/about_dlg.h"
#include "view/components/snack_bar.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSpinBox>
#include <QValidator>

namespace {
constexpr int kTitlePixelSize = 16;
constexpr int kTitleInset = 12;
constexpr int kTitleGap = 6;

// The constructor, frameRect and paintEvent all measure with this font. If one of them used
// another, the border line would no longer run through the middle of the title.
QFont titleFont(const QFont &base)
{
    QFont f = base;
    f.setPixelSize(kTitlePixelSize);
    f.setWeight(QFont::Medium);
    return f;
}

QLabel *plainTextLabel(const QString &text)
{
    auto *l = new QLabel(text);
    // Markup in a text is shown as typed instead of being interpreted.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

// --- TitledBorderContainer ---------------------------------------------------

TitledBorderContainer::TitledBorderContainer(const QString &title, QWidget *content, const QString &subTitle,
                                             QWidget *parent)
    : QWidget(parent), _title(title), _content(content), _subTitle(SettingsCommon::captionLabel(subTitle)),
      _box(new QWidget(this))
{
    // The title is painted inside the top of _box, so the content is pushed down by its height
    // plus 4. With a title 20 pixels high the content starts at 24 and the border line runs at 10.
    const int titleHeight = QFontMetrics(titleFont(font())).height();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    auto *inner = new QVBoxLayout(_box);
    inner->setContentsMargins(16, titleHeight + 4, 16, 12);
    if (content)
        inner->addWidget(content);
    outer->addWidget(_box);
    outer->addWidget(_subTitle);
    _subTitle->setVisible(!subTitle.isEmpty());
    // paintEvent reads the theme afresh each time, so a repaint is enough to follow a change.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void TitledBorderContainer::setTexts(const QString &title, const QString &subTitle)
{
    _title = title;
    _subTitle->setText(subTitle);
    _subTitle->setVisible(!subTitle.isEmpty());
    update();
}

QRect TitledBorderContainer::frameRect() const
{
    // The line starts half a title height down, so that the title straddles it. A box of 300 by
    // 100 at the origin with a 20-pixel title gives a frame from (0, 10) to (298, 98); the -1
    // keeps the stroke inside the widget.
    const int half = QFontMetrics(titleFont(font())).height() / 2;
    return _box->geometry().adjusted(0, half, -1, -1);
}

void TitledBorderContainer::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = titleFont(font());
    const QFontMetrics fm(f);
    const QRect frame = frameRect();
    const int textWidth = fm.horizontalAdvance(_title);
    // The rectangle is wider than the text by the gap on both sides: a 50-pixel title gets 62
    // pixels starting 12 from the left, and centring leaves 6 free at each end.
    const QRect titleRect(frame.left() + kTitleInset, _box->geometry().top(), textWidth + 2 * kTitleGap,
                          fm.height());

    // The border line, interrupted where the title stands.
    QPainterPath clip;
    // The title's rectangle is cut out of the clip rather than painted over, so the line is
    // interrupted on whatever background lies behind the group. An empty title leaves the line
    // whole.
    clip.addRect(rect());
    if (!_title.isEmpty()) {
        QPainterPath gap;
        gap.addRect(titleRect);
        clip = clip.subtracted(gap);
    }
    p.save();
    p.setClipPath(clip);
    p.setPen(QPen(QColor(158, 158, 158), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel shift puts the left and top edges on pixel centres, so at scale 1 the 1-pixel
    // pen does not blur over two pixels there.
    p.drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, 0, 0), 8, 8);
    p.restore();

    if (!_title.isEmpty()) {
        p.setFont(f);
        p.setPen(theme.text);
        p.drawText(titleRect, Qt::AlignCenter, _title);
    }
}

// --- DenseCheckboxTile ---------------------------------------------------------

DenseCheckboxTile::DenseCheckboxTile(const QString &title, const QString &subtitle, bool value,
                                     std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent), _box(new QCheckBox(this)), _title(plainTextLabel(title)),
      _subtitle(SettingsCommon::captionLabel(subtitle)), _onChanged(std::move(onChanged))
{
    _box->setChecked(value);
    _box->setAccessibleName(title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(10);
    row->addWidget(_box, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _subtitle->setVisible(!subtitle.isEmpty());
    setCursor(Qt::PointingHandCursor);
    // clicked comes from the user or from click(), not from setChecked, so the callback is not run
    // by setValue.
    connect(_box, &QCheckBox::clicked, this, [this](bool checked) {
        if (_onChanged)
            _onChanged(checked);
    });
}

bool DenseCheckboxTile::value() const
{
    return _box->isChecked();
}

void DenseCheckboxTile::setValue(bool value)
{
    // Also keeps toggled from reaching anyone who connected to the box through checkBox().
    const QSignalBlocker block(_box);
    _box->setChecked(value);
}

void DenseCheckboxTile::setTexts(const QString &title, const QString &subtitle)
{
    _title->setText(title);
    _box->setAccessibleName(title);
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

void DenseCheckboxTile::toggle()
{
    if (!isEnabled())
        return;
    // click() flips the box and emits clicked, so a click on the row reaches _onChanged by the
    // same path as a click on the box.
    _box->click();
}

void DenseCheckboxTile::mouseReleaseEvent(QMouseEvent *e)
{
    // The release must still be over the row, so pressing and then dragging off it cancels the
    // click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        toggle();
    e->accept();
}

// --- DropdownField -------------------------------------------------------------

DropdownField::DropdownField(const QVariant &current, const QList<DropdownItem> &items,
                             std::function<void(QVariant)> onChanged, const QString &caption, bool enabled,
                             QWidget *parent)
    : QWidget(parent), _combo(new QComboBox(this)), _caption(SettingsCommon::captionLabel(caption)),
      _onChanged(std::move(onChanged))
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(2);
    _combo->setFixedWidth(kWidth);
    _combo->setIconSize(QSize(24, 24));
    for (const DropdownItem &item : items) {
        _combo->addItem(item.icon, item.label, item.value);
        // Without a valid colour no role is set, and the item keeps the theme's text colour.
        if (item.textColor.isValid())
            _combo->setItemData(_combo->count() - 1, item.textColor, Qt::ForegroundRole);
    }
    setValue(current);
    setFieldEnabled(enabled);
    l->addWidget(_combo);
    l->addWidget(_caption);
    _caption->setVisible(!caption.isEmpty());
    // activated is also emitted when the user picks the item already shown, so the callback can
    // receive an unchanged value.
    connect(_combo, &QComboBox::activated, this, [this](int index) {
        if (_onChanged && index >= 0)
            _onChanged(_combo->itemData(index));
    });
}

QVariant DropdownField::value() const
{
    return _combo->currentData();
}

void DropdownField::setValue(const QVariant &value)
{
    const QSignalBlocker block(_combo);
    // An unknown value gives -1, which clears the selection; value() then returns an invalid
    // QVariant.
    const int index = _combo->findData(value);
    _combo->setCurrentIndex(index);
}

void DropdownField::setFieldEnabled(bool enabled)
{
    _combo->setEnabled(enabled);
}

void DropdownField::setCaption(const QString &caption)
{
    _caption->setText(caption);
    _caption->setVisible(!caption.isEmpty());
}

void DropdownField::choose(int index)
{
    if (!_combo->isEnabled() || index < 0 || index >= _combo->count())
        return;
    _combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so it is emitted by hand to run the callback as a
    // user's choice would.
    Q_EMIT _combo->activated(index);
}

// --- PortField -----------------------------------------------------------------

namespace {
// A spin box that lets a number past either end be typed: it is taken as
// not yet complete and, when the field is left or Enter is pressed, set to
// the nearest end.
class PortSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Decides while the user types. In the range 1 to 65535, "8080" is acceptable, while "0",
    // "70000" and an empty text are intermediate: they may stand for now and are left to fixup.
    QValidator::State validate(QString &input, int &pos) const override
    {
        const QString digits = input.trimmed();
        if (digits.isEmpty())
            return QValidator::Intermediate;
        // Twelve digits fit easily into a qint64, so the conversion below cannot overflow.
        if (digits.size() > 12)
            return QValidator::Invalid;
        for (const QChar c : digits) {
            // Text with anything but digits is judged by the base class.
            if (!c.isDigit())
                return QSpinBox::validate(input, pos);
        }
        const qint64 n = digits.toLongLong();
        return n >= minimum() && n <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
    void fixup(QString &input) const override
    {
        bool ok = false;
        const qint64 n = input.trimmed().toLongLong(&ok);
        // "70000" becomes 65535 and "0" becomes 1. Text that is no number, such as an empty field,
        // goes back to the value the box still holds.
        input = QString::number(ok ? PortField::clampPort(n) : value());
    }
};
} // namespace

PortField::PortField(int value, std::function<void(int)> onChanged, QWidget *parent)
    : QWidget(parent), _spin(new PortSpinBox(this)), _onChanged(std::move(onChanged))
{
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    _spin->setRange(kMinimum, kMaximum);
    // A typed number past either end becomes that end rather than being
    // refused key by key.
    _spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Set before the connection below, so the initial value is not reported.
    _spin->setValue(clampPort(value));
    l->addWidget(_spin);
    // valueChanged also fires during typing: 8080 entered into an emptied field can report 8, 80,
    // 808 and 8080 in turn. It fires for setValue as well, which is why PortField::setValue must
    // block signals.
    connect(_spin, &QSpinBox::valueChanged, this, [this](int v) {
        if (_onChanged)
            _onChanged(clampPort(v));
    });
}

int PortField::value() const
{
    return _spin->value();
}

void PortField::setValue(int value)
{
    const QSignalBlocker block(_spin);
    _spin->setValue(clampPort(value));
}

// Takes a qint64 so that the limits apply before narrowing: 4294967376 gives 65535, whereas
// cutting it to 32 bits first would give 80.
int PortField::clampPort(qint64 value)
{
    return int(std::clamp<qint64>(value, kMinimum, kMaximum));
}

// --- SettingsCommon ------------------------------------------------------------

namespace SettingsCommon {

void captionStyle(QLabel *label)
{
    QFont f = label->font();
    f.setPointSizeF(9);
    label->setFont(f);
    // The style sheet holds the colour of the moment, so it is written once now and again after
    // each theme change.
    const auto paint = [label] { label->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().muted().name())); };
    paint();
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, label, paint);
}

QLabel *captionLabel(const QString &text)
{
    auto *l = plainTextLabel(text);
    captionStyle(l);
    return l;
}

QLabel *fieldTitle(const QString &text)
{
    auto *l = plainTextLabel(text);
    QFont f = l->font();
    f.setWeight(QFont::Medium);
    l->setFont(f);
    return l;
}

TitledBorderContainer *titledBorderContainer(const QString &title, QWidget *content, const QString &subTitle)
{
    return new TitledBorderContainer(title, content, subTitle);
}

DenseCheckboxTile *buildDenseCheckboxListTile(const QString &title, const QString &subtitle, bool value,
                                              std::function<void(bool)> onChanged)
{
    return new DenseCheckboxTile(title, subtitle, value, std::move(onChanged));
}

DropdownField *buildDropdownFormField(const QVariant &current, const QList<DropdownItem> &items,
                                      std::function<void(QVariant)> onChanged, const QString &caption, bool enabled)
{
    return new DropdownField(current, items, std::move(onChanged), caption, enabled);
}

QCheckBox *jobTypeCheckbox(const QString &label, bool value, std::function<void(bool)> onChanged)
{
    auto *box = new QCheckBox(label);
    box->setChecked(value);
    // The box is its own context. Since setChecked does not emit clicked, a page can update the
    // box without the callback running.
    QObject::connect(box, &QCheckBox::clicked, box, [onChanged = std::move(onChanged)](bool checked) {
        if (onChanged)
            onChanged(checked);
    });
    return box;
}

PortField *buildPortField(int value, std::function<void(int)> onChanged)
{
    return new PortField(value, std::move(onChanged));
}

QScrollArea *scrollingPage(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns the content's background filling on. setWidget also makes
    // the area the content's owner.
    content->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The name lets the style sheet below address this widget alone, so the transparent background
    // does not spread to the controls inside. It replaces any object name the caller gave the
    // content.
    content->setObjectName(QStringLiteral("settingsScrollContent"));
    content->setStyleSheet(QStringLiteral("#settingsScrollContent { background: transparent; }"));
    return area;
}

// Works as a pair of calls: disabling parks the focus on the parent and marks the button, and
// enabling clears the mark and returns the focus. A button that was not focused when disabled gets
// no mark, so enabling it does not pull the focus over.
void setEnabledKeepingFocus(QWidget *button, bool enabled)
{
    static const char *const kParked = "tarnFocusParked";
    QWidget *holder = button->parentWidget();
    if (!enabled && button->isEnabled() && button->hasFocus() && holder) {
        // Done before disabling, because Qt moves the focus on by itself once the focused widget
        // is disabled.
        holder->setFocus(Qt::OtherFocusReason);
        button->setProperty(kParked, true);
    }
    button->setEnabled(enabled);
    if (enabled && button->property(kParked).toBool()) {
        button->setProperty(kParked, false);
        // If the parent no longer has the focus, the user has gone elsewhere meanwhile and is left
        // there. The button is already enabled at this point, as a disabled widget cannot take the
        // focus.
        if (holder && holder->hasFocus())
            button->setFocus(Qt::OtherFocusReason);
    }
}

QWidget *fieldBlock(QWidget *title, QLineEdit *field, QLabel *helper)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(title);
    l->addWidget(helper);
    l->addWidget(field);
    return w;
}

void setTextIfNeeded(QLineEdit *field, const QString &value)
{
    if (field->text() != value)
        field->setText(value);
}

void openHowToGuide(QWidget *host, const QString &page)
{
    const QUrl url = TarnvaleAboutDialog::websiteUrl(QStringLiteral("support/howto/") + page);
    // An address that is empty, invalid or refused by the desktop leads to the notice, which stays
    // for 4 seconds.
    if (url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url))
        return;
    const QString text = url.isEmpty() ? AppLocalizations::of().websiteAddressNotSet() : url.toString();
    showSnackBar(host, text, currentTheme().inverseSurface, Ms{4000});
}

namespace {
// Calls `onClick` when a watched widget is clicked.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject *parent, std::function<void()> onClick) : QObject(parent), _onClick(std::move(onClick)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return QObject::eventFilter(watched, event);
        _onClick();
        // Ends the event here, so the release does not travel on to the label or its parents.
        return true;
    }

private:
    std::function<void()> _onClick;
};
} // namespace

QLabel *addGuideLink(QBoxLayout *into, QWidget *host, const QString &objectName, const QString &page)
{
    auto *icon = new QLabel;
    auto *text = new QLabel;
    text->setObjectName(objectName);
    text->setTextFormat(Qt::PlainText);
    QFont f = text->font();
    f.setItalic(true);
    f.setUnderline(true);
    f.setPointSizeF(f.pointSizeF() * 0.9);
    text->setFont(f);
    // One filter serves both labels and belongs to the text label. It keeps `host` as a plain
    // pointer, as does the repaint function below, so `host` must live as long as the link.
    auto *clicks = new ClickFilter(text, [host, page]() { openHowToGuide(host, page); });
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (QLabel *part : {icon, text}) {
        part->setCursor(Qt::PointingHandCursor);
        part->installEventFilter(clicks);
        row->addWidget(part);
    }
    row->addStretch(1);
    into->addLayout(row);
    // The tint is drawn into the pixmap, so a new theme needs a new pixmap and not just a repaint.
    // The pixel ratio is read again each time as well.
    const auto paint = [host, icon, text]() {
        const QColor link = currentTheme().link();
        text->setStyleSheet(QStringLiteral("color: %1;").arg(link.name()));
        icon->setPixmap(tintedIcon(tarnIcon(QStringLiteral("link")), QSize(18, 18), link, host->devicePixelRatioF()));
    };
    paint();
    QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, text, paint);
    return text;
}

} // namespace SettingsCommon

// --- SettingsInputShade ------------------------------------------------------

namespace {
// A child that covers the window with a translucent layer. Its size is taken from the window once,
// at creation, and raise() puts it above the widgets already there.
class SettingsShadeWidget : public QWidget {
public:
    explicit SettingsShadeWidget(QWidget *window) : QWidget(window)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        raise();
        show();
        setFocus();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 40));
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    // An ignored key would travel up to the parent window, where Escape closes a dialog; accepting
    // it stops that. The mouse handlers above do the same for clicks.
    void keyPressEvent(QKeyEvent *e) override { e->accept(); }
};
} // namespace

SettingsInputShade::SettingsInputShade(QWidget *inside)
{
    // With a null `inside` no shade is made, and the destructor then deletes a null pointer, which
    // does nothing.
    if (inside && inside->window())
        _shade = new SettingsShadeWidget(inside->window());
}

SettingsInputShade::~SettingsInputShade()
{
    // The window owns the shade too. If it is destroyed first, the QPointer has become null and
    // nothing is deleted twice.
    delete _shade.data();
}

// --- SettingsTexts -------------------------------------------------------------

SettingsTexts::SettingsTexts(QObject *owner) : QObject(owner)
{
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this]() {
        const AppLocalizations &t = AppLocalizations::of();
        // Setters run in the order they were added and are not removed before this object dies, so
        // the widgets they capture must live as long as it does.
        for (const auto &apply : _setters)
            apply(t);
    });
}

void SettingsTexts::add(std::function<void(const AppLocalizations &)> apply)
{
    // Runs before the move below, which may leave `apply` empty and no longer callable.
    apply(AppLocalizations::of());
    _setters.append(std::move(apply));
}
