/*
 * Holds the body of the filter_tool_entries template so each predicate type can instantiate it. An
 * entry the predicate accepts that tidies to nothing is skipped, so no empty block gets joined.
 */
#pragma once

namespace orvi {

QStringList split_tool_entries(const QString& output);
QString tidy_tool_entry(const QString& entry);

template <typename Pred>
QString filter_tool_entries(const QString& output, Pred keep) {
    QStringList kept;
    for (const QString& entry : split_tool_entries(output)) {
        if (keep(entry)) {
            const QString tidy = tidy_tool_entry(entry);
            if (!tidy.isEmpty()) kept.append(tidy);
        }
    }
    return kept.join(QStringLiteral("\n\n"));
}

}  // namespace orvi
