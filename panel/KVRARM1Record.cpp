// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1, our own part: scenario recording. The board library's recorder is fed every line of
// the bridge (port values, input echoes, reports of checkpoints, restores and restarts), so the
// panel records exactly what `boardctl watch --record` records.
#include "KVRARM1.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>

#include <chrono>
#include <cstdio>

#include "board/ScenarioRecorder.h"

void TForm1::createScenarioMenus()
{
    ScenarioStart = PopupMenu1->addAction(QStringLiteral("シナリオ記録開始..."));
    ScenarioStart->setObjectName(QStringLiteral("ScenarioStart"));
    ScenarioStop = PopupMenu1->addAction(QStringLiteral("シナリオ記録停止"));
    ScenarioStop->setObjectName(QStringLiteral("ScenarioStop"));
    connect(ScenarioStart, &QAction::triggered, this, [this] { scenarioStartClick(); });
    connect(ScenarioStop, &QAction::triggered, this, [this] { scenarioStopClick(); });
    updateScenarioActions();
}

bool TForm1::startRecording(const QString& path, QString* error)
{
    if (m_recorder) {
        if (error)
            *error = QStringLiteral("a scenario is already being recorded");
        return false;
    }
    // The recording starts from the switches as the boxes hold them and the display as shown.
    std::array<std::uint32_t, board::PORT_COUNT> inputs{};
    std::array<std::optional<std::uint32_t>, board::PORT_COUNT> outputs{};
    for (int port = 0; port < PortValues::PORT_COUNT; ++port) {
        inputs[static_cast<size_t>(port)] = ReadPortInputs(port);
        if (m_receivedPorts[static_cast<size_t>(port)])
            outputs[static_cast<size_t>(port)] = m_shownOutputs[static_cast<size_t>(port)];
    }
    auto recorder = std::make_unique<board::ScenarioRecorder>(QFileInfo(path).completeBaseName().toStdString(),
                                                              inputs, outputs, std::chrono::steady_clock::now());
    std::swap(m_recorder, recorder);
    // Written at once: a file that cannot be written is known now, not at the end of the work.
    if (!writeRecording(path, error)) {
        m_recorder.reset();
        return false;
    }
    m_recordPath = path;
    updateScenarioActions();
    showConnection();
    return true;
}

bool TForm1::stopRecording(QString* error)
{
    if (!m_recorder)
        return true;
    if (!writeRecording(m_recordPath, error))
        return false;
    m_recorder.reset();
    m_recordPath.clear();
    updateScenarioActions();
    showConnection();
    return true;
}

bool TForm1::recording() const
{
    return m_recorder != nullptr;
}

bool TForm1::writeRecording(const QString& path, QString* error) const
{
    const std::string yaml = m_recorder->yaml(std::chrono::steady_clock::now());
    // All or nothing: a failed write leaves an earlier file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(yaml.data(), static_cast<qint64>(yaml.size())) == static_cast<qint64>(yaml.size())
        && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
}

void TForm1::updateScenarioActions()
{
    if (!ScenarioStart)
        return;
    ScenarioStart->setEnabled(!m_recorder);
    ScenarioStop->setEnabled(m_recorder != nullptr);
}

QString TForm1::chooseScenarioFile()
{
    if (m_scenarioFileChooser)
        return m_scenarioFileChooser();
    return QFileDialog::getSaveFileName(this, QStringLiteral("シナリオファイルの保存"), QStringLiteral("recorded.yaml"),
                                        QStringLiteral("YAML (*.yaml *.yml);;* (*)"));
}

void TForm1::scenarioStartClick()
{
    const QString path = chooseScenarioFile();
    if (path.isEmpty())
        return;
    QString error;
    if (!startRecording(path, &error))
        QMessageBox::warning(this, CAPTION, QStringLiteral("Cannot record the scenario: %1").arg(error));
}

void TForm1::scenarioStopClick()
{
    QString error;
    while (!stopRecording(&error)) {
        QMessageBox::warning(this, CAPTION,
                             QStringLiteral("Cannot write the scenario %1\n\nThe recording goes on; choose another file for it.")
                                 .arg(error));
        const QString other = chooseScenarioFile();
        if (other.isEmpty())
            return;
        m_recordPath = other;
        showConnection();
    }
}
