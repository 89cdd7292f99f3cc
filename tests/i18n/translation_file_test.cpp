// resources/translations/quillet_en.ts holds a finished English text for every text the sources
// mark for translation, and every translation takes the same arguments as its source text.

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

const QString kSourceDir = QStringLiteral(QUILLET_SOURCE_DIR);
// Relies on kSourceDir being initialized first, which holds because both are defined in this order
// in one source file.
const QString kTsFile = kSourceDir + "/resources/translations/quillet_en.ts";

struct Entry {
    QString translation;
    QString type;  // "unfinished", "vanished", "obsolete" or empty when finished
};

using Entries = QMap<QPair<QString, QString>, Entry>;  // (context, source) -> entry

// The text of the element just started. Characters XML cannot carry as they are (the carriage
// returns of "\r\n") stand as <byte value="xd"/> elements.
QString ReadText(QXmlStreamReader& xml) {
    QString text;
    // Starts at 1 because the caller has already consumed the start tag. Nested elements raise and
    // lower it, so the loop ends at the tag that matches the caller's, leaving the reader there. A
    // malformed document ends it too, since atEnd() is also true after an error.
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::Characters:
                text += xml.text();
                break;
            case QXmlStreamReader::StartElement: {
                ++depth;
                const QString value = xml.attributes().value(QLatin1String("value")).toString();
                if (xml.name() == QLatin1String("byte")) {
                    // "xd" drops its x and is read as hexadecimal, giving character 13, the
                    // carriage return. A value without the x is read as decimal, so "13" gives the
                    // same character.
                    text += value.startsWith('x') ? QChar(value.mid(1).toUShort(nullptr, 16))
                                                  : QChar(value.toUShort());
                }
                break;
            }
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    return text;
}

Entries ReadTs(const QString& path) {
    Entries entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and an empty map returned. Callers assert or notice the emptiness themselves.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return entries;
    }
    QXmlStreamReader xml(&file);
    // Both persist across loop turns: one context name serves all messages that follow it, and a
    // source text is kept until the translation after it arrives.
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) {
            context = ReadText(xml);
        } else if (xml.name() == QLatin1String("source")) {
            source = ReadText(xml);
        } else if (xml.name() == QLatin1String("translation")) {
            Entry entry;
            // Must come before ReadText, which moves the reader on and with it the attributes it
            // reports.
            entry.type = xml.attributes().value(QLatin1String("type")).toString();
            entry.translation = ReadText(xml);
            // Inserting replaces an entry with the same context and source, so the last one in the
            // file stands.
            entries.insert({context, source}, entry);
        }
    }
    // Syntax errors and a document that breaks off end the loop quietly; this is where they become
    // a test failure.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return entries;
}

std::string Name(const QPair<QString, QString>& key) {
    return (key.first + ": \"" + key.second + "\"").toStdString();
}

// Extracts the marked texts afresh into a temporary file, then compares both ways: each marked
// text needs a finished entry in the committed file, and each committed entry needs a text that is
// still marked.
TEST(TranslationFile, EveryMarkedTextHasAFinishedTranslation) {
    const QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh.ts");
    QProcess lupdate;
    lupdate.setWorkingDirectory(kSourceDir);
    lupdate.start(QStringLiteral(QUILLET_LUPDATE),
                  {"-silent", "-locations", "none", "-source-language", "zh_CN", "-target-language",
                   "en", "src", "resources", "-ts", fresh});
    // False if the tool could not be started as well as when it runs longer than 60 seconds, so
    // the exit code below is read only from a finished run.
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    const Entries marked = ReadTs(fresh);
    const Entries committed = ReadTs(kTsFile);
    // Without this, an extraction that found nothing would let the first loop pass without
    // checking a single text.
    ASSERT_FALSE(marked.isEmpty());
    const char* hint =
        "; update the file with: lupdate -no-obsolete -locations none src resources -ts "
        "resources/translations/quillet_en.ts, then translate what it marks unfinished";
    for (auto it = marked.cbegin(); it != marked.cend(); ++it) {
        const auto found = committed.constFind(it.key());
        if (found == committed.cend()) {
            ADD_FAILURE() << "no translation of " << Name(it.key()) << hint;
        } else if (!found->type.isEmpty() || found->translation.isEmpty()) {
            ADD_FAILURE() << "unfinished translation of " << Name(it.key()) << hint;
        }
    }
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        EXPECT_TRUE(marked.contains(it.key())) << "no source text any more: " << Name(it.key());
    }
}

// The printf conversions in order, the Qt place markers sorted, and the line breaks.
std::string Arguments(const QString& text) {
    static const QRegularExpression printf(
        QStringLiteral("%[-+ #0]*[0-9]*(?:\\.[0-9]+)?(?:hh|h|ll|l|z)?[diouxXcs]"));
    static const QRegularExpression marker(QStringLiteral("%[1-9][0-9]?"));
    QStringList conversions, markers;
    QString rest = text;
    // Escaped percent signs go first, or the second half of one could join the next letter:
    // "100%%d" would otherwise yield a false "%d".
    rest.replace(QStringLiteral("%%"), QString());
    for (const auto& m : printf.globalMatch(rest)) conversions << m.captured();
    for (const auto& m : marker.globalMatch(rest)) markers << m.captured();
    // Place markers are numbered, so a translation may use %2 before %1. The printf conversions
    // stay unsorted because they take their arguments by position.
    markers.sort();
    return QStringLiteral("printf [%1], markers [%2], CR LF %3, LF %4")
        .arg(conversions.join(' '), markers.join(' '))
        .arg(text.count(QStringLiteral("\r\n")))
        .arg(text.count(QLatin1Char('\n')))
        .toStdString();
}

TEST(TranslationFile, TranslationsTakeTheArgumentsOfTheirSource) {
    const Entries committed = ReadTs(kTsFile);
    ASSERT_FALSE(committed.isEmpty());
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        EXPECT_EQ(Arguments(it.key().second), Arguments(it->translation))
            << Name(it.key()) << " -> \"" << it->translation.toStdString() << '"';
    }
}

// One English style: no exclamation marks, and no double spaces but a line's indentation.
TEST(TranslationFile, EnglishTextsNeitherExclaimNorDoubleSpace) {
    const Entries committed = ReadTs(kTsFile);
    ASSERT_FALSE(committed.isEmpty());
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) {
        EXPECT_FALSE(it->translation.contains(QLatin1Char('!'))) << Name(it.key());
        for (const QString& line : it->translation.split(QLatin1Char('\n'))) {
            // Trimming removes the indentation and also the carriage return that splitting "\r\n"
            // at "\n" leaves behind. "  a b" passes, "  a  b" does not.
            const QString words = line.trimmed();
            EXPECT_FALSE(words.contains(QStringLiteral("  ")))
                << Name(it.key()) << " -> \"" << it->translation.toStdString() << '"';
        }
    }
}

}  // namespace
