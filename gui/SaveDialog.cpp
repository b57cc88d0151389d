/*
 * Asks for a file name to save under, through the answerer if one is set and a QFileDialog
 * otherwise, and keeps the chosen name and file type in the object for the next call. Both ways
 * complete the name with the extension of the chosen type. FilterIndex counts from 1 and must mean
 * the same entry in Filter and in the list built by qtFilter, so that list keeps the order of the
 * pairs.
 */
#include "gui/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

QString TSaveDialog::qtFilter(const QString& filter)
{
    // A description that names its patterns in brackets ("Data (*.dat)") gives them first.
    static const QRegularExpression namedPatterns(QStringLiteral("^(.*?)\\s*\\(([^()]*)\\)\\s*$"));
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Takes description and pattern in pairs; a last description without a pattern gives no entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QStringList given;
        if (const QRegularExpressionMatch named = namedPatterns.match(description);
            named.hasMatch()) {
            description = named.captured(1);
            given = named.captured(2).split(separators, Qt::SkipEmptyParts);
        }
        given += parts[i + 1].split(separators, Qt::SkipEmptyParts);
        // Each pattern once, in both cases: a native dialog matches them case-sensitively.
        QStringList patterns;
        // A mixed-case "*.Jpg" gives three patterns: "*.Jpg", "*.jpg" and "*.JPG".
        for (const QString& pattern : std::as_const(given))
            for (const QString& variant : { pattern, pattern.toLower(), pattern.toUpper() })
                if (!patterns.contains(variant))
                    patterns << variant;
        entries << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

QString TSaveDialog::withDefaultExt(const QString& fileName, const QString& defaultExt)
{
    // Whatever follows the last dot counts as an extension: "run.1" stays, "run" becomes
    // "run.csv".
    if (fileName.isEmpty() || defaultExt.isEmpty() || !QFileInfo(fileName).suffix().isEmpty())
        return fileName;
    return fileName + QLatin1Char('.') + defaultExt;
}

QString TSaveDialog::extensionFor(int filterIndex) const
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // The first type takes DefaultExt whatever its pattern says, and so does an index outside the
    // pairs.
    if (filterIndex <= 1 || filterIndex > parts.size() / 2)
        return DefaultExt;
    // For index 2 of "A|*.a|B|*.csv;*.txt" this is 3, and the first pattern there gives "csv".
    const qsizetype at = 2 * qsizetype(filterIndex - 1) + 1;
    const QString pattern = parts[at].section(QLatin1Char(';'), 0, 0).trimmed();
    const QString ext = pattern.mid(2);
    // A pattern such as "*.*" names no single extension to append.
    if (!pattern.startsWith(QLatin1String("*.")) || ext.isEmpty() || ext.contains(QLatin1Char('*'))
        || ext.contains(QLatin1Char('?')))
        return DefaultExt;
    return ext;
}

bool TSaveDialog::Execute(QWidget* parent)
{
    if (m_answerer && m_answerer->answer) {
        const std::optional<QString> chosen = m_answerer->answer(*this);
        if (!chosen)
            return false;
        // FilterIndex is read only after the answer, which may have changed it.
        FileName = withDefaultExt(*chosen, extensionFor(FilterIndex));
        return true;
    }
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = qtFilter(Filter).split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    else
        FilterIndex = 1;
    dialog.setDefaultSuffix(extensionFor(FilterIndex));
    // Without this, a name typed after a change of type would get the earlier type's suffix, and
    // withDefaultExt would then leave it alone.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        dialog.setDefaultSuffix(extensionFor(static_cast<int>(filters.indexOf(filter)) + 1));
    });
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // A filter not found in the list gives -1 + 1 = 0, which is raised to the first type.
    FilterIndex = std::max(1, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1);
    FileName = withDefaultExt(dialog.selectedFiles().constFirst(), extensionFor(FilterIndex));
    return true;
}
