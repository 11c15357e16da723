// SPDX-License-Identifier: MIT
#include "FW.h"

#include "Alert.h"
#include "AppMode.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QResource>

namespace tarnwick {

namespace {
// The family the QML `iconFamily` property reports; it starts as "Material Icons" and loadFonts()
// replaces it with the first family name Qt reports for the registered font.
QString& iconFamilyName()
{
    static QString name = QStringLiteral("Material Icons");
    return name;
}

// The id of the registered icon font, or -1 while none is registered; releaseFontCaches() does
// nothing while it stays negative.
int& iconFontId()
{
    static int id = -1;
    return id;
}

// The icon font as the program carries it: read in place from the
// program's resources (stored uncompressed for this), not copied.
int addIconFont()
{
    const QResource font(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (!font.isValid())
        return -1;
    // An uncompressed resource is wrapped in place with fromRawData, without a copy; a compressed
    // one is inflated into a new buffer. Either way, a registration failure comes back as -1.
    const QByteArray bytes = font.compressionAlgorithm() == QResource::NoCompression
        ? QByteArray::fromRawData(reinterpret_cast<const char*>(font.data()), font.size())
        : font.uncompressedData();
    return QFontDatabase::addApplicationFontFromData(bytes);
}
} // namespace

// Both mode signals go through one handler. theme() runs only under a QGuiApplication, because a
// plain QCoreApplication has no palette or font to set. paletteChanged then makes every NOTIFY
// property be read again.
FW::FW()
{
    const auto repaint = [this] {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            theme();
        Q_EMIT paletteChanged();
    };
    connect(&AppMode::instance(), &AppMode::darkChanged, this, repaint);
    connect(&AppMode::instance(), &AppMode::highContrastChanged, this, repaint);
}

FW& FW::instance()
{
    static FW* fw = new FW; // lives as long as the process
    return *fw;
}

FW* FW::create(QQmlEngine*, QJSEngine*)
{
    FW* fw = &instance();
    // Every engine receives this same process-wide object, so no QML engine may delete it when the
    // engine is torn down.
    QQmlEngine::setObjectOwnership(fw, QQmlEngine::CppOwnership);
    return fw;
}

// High contrast takes precedence over dark, so with both set the high-contrast palette is used.
const Palette& FW::p()
{
    const AppMode& mode = AppMode::instance();
    if (mode.highContrast())
        return Palette::highContrast();
    return mode.dark() ? Palette::dark() : Palette::light();
}

bool FW::dark() const
{
    // High contrast counts as dark, so splash() picks the white overlay in that mode too.
    return AppMode::instance().dark() || AppMode::instance().highContrast();
}

bool FW::highContrast() const
{
    return AppMode::instance().highContrast();
}

QColor FW::splash() const
{
    // The alpha byte sets the strength: 0x1A is 26, and 26/255 is about 10 %; 0x1F is 31, and
    // 31/255 is about 12 %.
    return dark() ? QColor::fromRgba(0x1AFFFFFF) : QColor::fromRgba(0x1F000000);
}

QString FW::iconFamily() const
{
    return iconFamilyName();
}

QPalette FW::palette() const
{
    // p() is read once, so every role below comes from the same palette even if the mode switches
    // mid-build.
    const Palette& c = p();
    const QColor bg = QColor::fromRgba(c.bg), surface = QColor::fromRgba(c.surface),
                 surfaceHi = QColor::fromRgba(c.surfaceHi), stroke = QColor::fromRgba(c.stroke),
                 text = QColor::fromRgba(c.text), dim = QColor::fromRgba(c.textDim),
                 faint = QColor::fromRgba(c.textFaint);
    QPalette pal;
    // All three groups share one set of colours, except that in Disabled the three text roles use
    // the faint colour.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        pal.setColor(group, QPalette::Window, bg);
        pal.setColor(group, QPalette::WindowText, off ? faint : text);
        pal.setColor(group, QPalette::Base, surface);
        pal.setColor(group, QPalette::AlternateBase, surfaceHi);
        pal.setColor(group, QPalette::Text, off ? faint : text);
        pal.setColor(group, QPalette::PlaceholderText, faint);
        pal.setColor(group, QPalette::Button, surfaceHi);
        pal.setColor(group, QPalette::ButtonText, off ? faint : text);
        pal.setColor(group, QPalette::BrightText, red());
        pal.setColor(group, QPalette::Light, surfaceHi);
        pal.setColor(group, QPalette::Midlight, stroke);
        pal.setColor(group, QPalette::Mid, stroke);
        pal.setColor(group, QPalette::Dark, dim);
        pal.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 160));
        // Selection is drawn inverted: text colour as the background and bg as the selected text.
        pal.setColor(group, QPalette::Highlight, text);
        pal.setColor(group, QPalette::HighlightedText, bg);
        pal.setColor(group, QPalette::ToolTipBase, surfaceHi);
        pal.setColor(group, QPalette::ToolTipText, text);
        pal.setColor(group, QPalette::Link, blue());
        pal.setColor(group, QPalette::LinkVisited, blue());
    }
    return pal;
}

void FW::theme()
{
    QGuiApplication::setPalette(palette());
    QFont font = QGuiApplication::font();
    // family() returns the first family, so after one call it equals fontFamily(). Later mode
    // switches then skip this and do not stack the fallback list again.
    if (font.family() != fontFamily()) {
        // Keep the platform's fallback when the family is not installed.
        font.setFamilies({fontFamily(), font.family()});
        QGuiApplication::setFont(font);
    }
}

QColor FW::severityColor(int severity) const
{
    // Any int that matches no enumerator falls out of the switch, the same as info, and gets grey.
    switch (static_cast<Severity>(severity)) {
    case Severity::critical: return red();
    case Severity::high: return orange();
    case Severity::medium: return amber();
    case Severity::low: return blue();
    case Severity::info: break;
    }
    return grey();
}

QString FW::sourceIcon(int source) const
{
    // The system source and any unknown int both get "shield".
    switch (static_cast<Source>(source)) {
    case Source::network: return QStringLiteral("lan");
    case Source::process: return QStringLiteral("memory");
    case Source::persistence: return QStringLiteral("anchor");
    case Source::files: return QStringLiteral("folder");
    case Source::dns: return QStringLiteral("travel_explore");
    case Source::system: break;
    }
    return QStringLiteral("shield");
}

// Worked bands: 70 gives red, 69 orange, 40 orange, 39 amber, 15 amber, 14 green; zero and
// negative risks give green.
QColor FW::riskColor(qint64 risk) const
{
    if (risk >= 70)
        return red();
    if (risk >= 40)
        return orange();
    if (risk >= 15)
        return amber();
    return green();
}

void FW::loadFonts()
{
    static bool done = false;
    if (done)
        return;
    // The flag is set before registering, so a failed registration is not retried on a later call.
    done = true;
    iconFontId() = addIconFont();
    // With an id of -1 the family list is empty, so the default name stays.
    const QStringList families = QFontDatabase::applicationFontFamilies(iconFontId());
    if (!families.isEmpty())
        iconFamilyName() = families.first();
}

void FW::releaseFontCaches()
{
    // Qt lets go of all its fonts whenever an application font is removed,
    // and offers no other way to ask for it: the icon font is removed and
    // registered again at once, under the same family.
    if (iconFontId() < 0)
        return;
    // The fresh id replaces the old one. If registering again fails, it becomes -1 and later calls
    // return early.
    QFontDatabase::removeApplicationFont(iconFontId());
    iconFontId() = addIconFont();
}

} // namespace tarnwick
