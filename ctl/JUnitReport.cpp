// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/JUnitReport.h"

#include "board/SerialText.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QXmlStreamWriter>

#include <cstdio>
#include <filesystem>

namespace ctl {

namespace {

// Writes the scenario results as one XML document with a single suite inside the root element.
// writeJUnitReport first sums failures and times, then streams a test case per result, adding the
// failure details and captured output where a step failed. Strings from scenarios and the bridge
// pass through text() before they reach the writer, and linesText puts times relative to the run's
// start before the bridge's lines. The file takes its final place only at the closing commit.
QString seconds(std::chrono::milliseconds duration)
{
    // Three decimals keep the full millisecond: 1500 ms is written as "1.500".
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'f', 3);
}

// XML 1.0 has no place for control characters; a bridge line could hold any byte.
QString text(const std::string &value)
{
    QString result = QString::fromStdString(value);
    // Line feeds and tabs stay because XML allows them; a carriage return becomes "?" like the
    // other control characters.
    for (QChar &c : result)
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QLatin1Char('?');
    return result;
}

// Each line with its arrival in seconds since the start of the run.
QString linesText(const std::vector<BoardState::TimedLine> &lines, std::chrono::steady_clock::time_point runStart)
{
    QString out;
    for (const BoardState::TimedLine &line : lines) {
        const double at = std::chrono::duration<double>(line.at - runStart).count();
        char stamp[32];
        // The fixed width of ten keeps the lines aligned: 1.5 s is written as "  1.500000 ".
        std::snprintf(stamp, sizeof stamp, "%10.6f ", at);
        out += QString::fromLatin1(stamp) + text(line.line) + QLatin1Char('\n');
    }
    return out;
}

} // namespace

bool writeJUnitReport(const std::string &path, const std::vector<ScenarioResult> &results,
                      std::chrono::steady_clock::time_point runStart, std::string *error)
{
    // QSaveFile collects the output in a temporary file and replaces the target at commit, so a
    // run that fails midway leaves an earlier report as it was.
    QSaveFile file(text(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = path + ": " + file.errorString().toStdString();
        return false;
    }
    int failures = 0;
    std::chrono::milliseconds total{0};
    // The totals are attributes of the outer elements, which are streamed before any test case, so
    // they have to be known by then.
    for (const ScenarioResult &result : results) {
        failures += result.failure ? 1 : 0;
        total += result.elapsed;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("time"), seconds(total));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("boardctl"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), seconds(total));
    xml.writeAttribute(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(Qt::ISODate));
    for (const ScenarioResult &result : results) {
        // The result only points at its scenario, and a failure at its step, so the scenarios must
        // outlive this call.
        const Scenario &scenario = *result.scenario;
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("name"), text(scenario.name));
        xml.writeAttribute(QStringLiteral("classname"), text(scenario.file));
        xml.writeAttribute(QStringLiteral("file"), text(scenario.file));
        xml.writeAttribute(QStringLiteral("time"), seconds(result.elapsed));
        // A passed scenario gets no child elements; its test case holds just the attributes.
        if (result.failure) {
            const StepFailure &failure = *result.failure;
            const Step &step = *failure.step;
            const std::string where = scenario.file + ":" + std::to_string(step.line);
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("type"), QString::fromLatin1(stepKeyword(step.kind)));
            xml.writeAttribute(QStringLiteral("message"),
                               text(where + ": " + stepKeyword(step.kind) + ": expected " + failure.expected +
                                    ", seen " + failure.seen));
            xml.writeCharacters(text("step: " + step.describe() + "\nline: " + where + "\nexpected: " +
                                     failure.expected + "\nseen: " + failure.seen + "\n"));
            xml.writeEndElement();
            // CI servers attach the files named this way in a test case's output.
            QString out = linesText(result.recentLines, runStart);
            // Serial output is optional. When present but empty it still gets its heading, which
            // tells it apart from a run that captured none.
            if (result.recentSerial) {
                // Escaped, so bytes that are not UTF-8 neither vanish nor break the file.
                std::string serial = board::serialText(*result.recentSerial, true);
                // The closing line feed makes an attachment marker that follows start on a line of
                // its own.
                if (!serial.empty() && serial.back() != '\n')
                    serial += '\n';
                out += QStringLiteral("serial line, the last %1 s:\n").arg(SERIAL_REPORT_SPAN.count()) + text(serial);
            }
            // Paths are made absolute because the reader of the report may work from another
            // directory.
            for (const std::string &file : failure.attachments)
                out += QStringLiteral("[[ATTACHMENT|%1]]\n").arg(text(std::filesystem::absolute(file).string()));
            xml.writeTextElement(QStringLiteral("system-out"), out);
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // The order matters: after a write error commit is not reached, so an incomplete document does
    // not replace the target.
    if (xml.hasError() || !file.commit()) {
        *error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace ctl
