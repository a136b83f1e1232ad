// "LCD, NRG 파일을 ISO 파일로 변환": converts an nrg, lcd or other non-plain image into a plain
// .iso on a worker (extraction into a private staging folder, then the ISO builder).
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "extract/output/extract_host.h"
#include "isotool/core/image_convert.h"
#include "platform/gui/kdialog.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kestrel::platter {

inline constexpr const char* kNoInputImageText = "정확한 대상파일(LCD, NRG...)의 경로명을 입력하시기 바랍니다.";
inline constexpr const char* kNoOutputImageText = "정확한 생성파일(ISO)의 경로명을 입력하시기 바랍니다.";

class CConvertImageDialog : public gui::KDialog, public IExtractHost {
  Q_OBJECT

 public:
  explicit CConvertImageDialog(QWidget* parent = nullptr);
  ~CConvertImageDialog() override;  // the worker has ended before anything is freed

  // Read by the frame after the dialog has ended: a finished conversion names its image in
  // m_strOutputPath; a cancelled one left nothing behind (an existing file untouched).
  bool m_bConverted = false;
  bool m_bCancelledConversion = false;
  std::string m_strInputPath;
  std::string m_strOutputPath;

  // Injectable file choices of the two ".." buttons (tests); empty means cancelled.
  std::function<std::string(bool output)> m_pickFile;

  ImageExtractState m_state;
  ConvertResult m_result;

  void OnConvert();
  void OnCancelButton();
  void OnSelectInput();
  void OnSelectOutput();
  bool IsRunning() const { return !m_bEnded; }

  QLineEdit* InputEdit() const { return m_pInput; }
  QLineEdit* OutputEdit() const { return m_pOutput; }
  QPushButton* ConvertButton() const { return m_pConvert; }
  QProgressBar* Progress() const { return m_pProgress; }

  // IExtractHost: only the bar is used.
  void SetProgress(int percent) override;
  OverwriteAnswer AskOverwrite(const OverwriteQuestion&) override { return {true, true, false}; }
  std::string AskPassword(const std::string&) override { return {}; }
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;

 signals:
  void progressChanged(int percent);
  void workerEnded();

 protected:
  void OnCloseBox() override { OnCancelButton(); }

 private:
  void ConvertThreadProc();
  void OnWorkerEnded();
  void WaitForWorker();
  std::string PickFile(bool output);

  QLineEdit *m_pInput, *m_pOutput;
  QPushButton *m_pPickInput, *m_pPickOutput, *m_pConvert, *m_pCancel;
  QProgressBar* m_pProgress;
  std::thread m_worker;
  std::atomic<bool> m_bEnded{true};
};

}  // namespace kestrel::platter
