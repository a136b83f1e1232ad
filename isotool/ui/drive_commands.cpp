// The mount and eject commands and the document's side of virtual drives.
#include <algorithm>

#include "isotool/core/drive_requests.h"
#include "isotool/ui/left_view.h"
#include "isotool/ui/main_frame.h"
#include "isotool/ui/platter_doc.h"
#include "isotool/ui/platter_view.h"
#include "platform/message.h"

namespace kestrel::platter {
namespace {

// Clears the busy flag on every way out.
struct BusyScope {
  bool& flag;
  // The flag must be false on entry, which the commands check first. A nested scope would clear it
  // while the outer command is still running.
  explicit BusyScope(bool& f) : flag(f) { flag = true; }
  ~BusyScope() { flag = false; }
};

}  // namespace

// Copies the records into the plain form that ChooseDrive works on, in the same order and with
// unused records included.
std::vector<DriveSlot> CPlatterDoc::DriveSlots() const {
  std::vector<DriveSlot> records;
  for (const ImageRecord& r : m_records)
    records.push_back({r.path, r.mounted != 0, r.driveNumber, int(r.letterIndex)});
  return records;
}

void CPlatterDoc::RefreshSelectedPath() { m_strSelectedPath = GetSelectedPath(); }

// Only picks a drive and changes nothing; the record is marked later by UpdateMountState, once the
// request has been sent.
ChooseResult CPlatterDoc::PrepareMount(const std::string& path) const {
  return ChooseDrive(DriveSlots(), path, m_nFirstLetterIndex);
}

// Asks with an empty path, so no particular image is meant, and keeps the answer as the next free
// drive. It must run after each change to the records or to m_nFirstLetterIndex.
void CPlatterDoc::UpdateNextDrive() {
  ChooseResult next = ChooseDrive(DriveSlots(), std::string(), m_nFirstLetterIndex);
  if (next.status == ChooseResult::kChosen) {
    m_nNextLetterIndex = next.choice.letterIndex;
    m_nNextDriveNumber = int(next.choice.driveNumber);
  } else {
    m_nNextLetterIndex = kLastLetterIndex + 1;  // no letter left
  }
}

// Mode 0 records a mount of path at choice; any other mode refreshes after an eject, whose record
// FindDriveForEject has already cleared. Both end by saving the library.
void CPlatterDoc::UpdateMountState(int mode, const std::string& path, DriveChoice choice) {
  if (mode == 0) {
    int i = FindRecord(path);
    if (i >= 0) {
      ImageRecord& r = m_records[size_t(i)];
      r.mounted = 1;
      r.driveNumber = choice.driveNumber;
      r.letterIndex = uint32_t(choice.letterIndex);
      // The index counts from A: 4 gives 'E'.
      r.driveLetter = char('A' + choice.letterIndex);
      if (m_pLeftView) m_pLeftView->ShowMountedImage(r.label, r.driveLetter, r.driveNumber);
    }
    // Comes after the record is marked, so the drive just taken is not offered again as the next
    // empty one.
    UpdateNextDrive();
    if (m_pLeftView) m_pLeftView->AddEmptyVirtualDrive(m_nNextLetterIndex);
    if (i >= 0 && m_pPlatterView) m_pPlatterView->SetMountedText(path, true);
  } else {
    UpdateNextDrive();
    if (m_pPlatterView)
      for (const ImageRecord& r : m_records)
        if (r.Used()) m_pPlatterView->SetMountedText(r.path, r.mounted != 0);
  }
  SaveLibrary();
}

// Takes the selected drive out of the tree and clears the mounted mark of its record. Both outputs
// are 0 when nothing was ejected; letter also stays 0 when no mounted record has that number.
void CPlatterDoc::FindDriveForEject(char& letter, uint32_t& driveNumber) {
  letter = 0;
  driveNumber = 0;
  if (!m_pLeftView) return;
  m_pLeftView->EjectSelectedDrive(driveNumber);
  if (driveNumber < 1) return;
  for (ImageRecord& r : m_records)
    if (r.Used() && r.mounted && r.driveNumber == driveNumber) {
      letter = r.driveLetter;
      r.mounted = 0;  // number and letter stay for the next mount of the same image
      break;
    }
}

// Rebuilds the tree from the records. The order matters: the first virtual letter comes from the
// drive table, UpdateNextDrive needs that letter, and FillDriveTree needs the next one.
void CPlatterDoc::ShowMountedDrives(const drives::DriveTable& table) {
  if (!m_pLeftView) return;
  m_pLeftView->clear();
  m_nFirstLetterIndex = CLeftView::FirstVirtualLetterIndex(table);
  for (const ImageRecord& r : m_records)
    if (r.Used() && r.mounted && r.letterIndex <= uint32_t(kLastLetterIndex))
      m_pLeftView->AddMountedDriveNode(r.driveNumber, char('A' + r.letterIndex), r.label);
  UpdateNextDrive();
  m_pLeftView->FillDriveTree(table, m_nNextLetterIndex);
}

void CPlatterDoc::CollectRealDriveLetters() {
  m_arrRealDriveLetters = m_pLeftView ? m_pLeftView->CollectRealDriveLetters() : std::vector<std::string>{};
}

// Uses m_sendDriveRequest when it is set; otherwise a host and requester are made for this one
// request.
RequestResult CMainFrame::SendDriveRequest(const MountRequest& request) {
  if (m_sendDriveRequest) return m_sendDriveRequest(request);
  IDriveHost host;
  DriveRequester requester(host);
  return requester.Send(request);
}

// Chooses a drive, sends the request and only then updates the records. An unknown path or an
// image already mounted ends it silently; having no free letter shows a message.
void CMainFrame::OnMountImage() {
  if (m_bBusy) return;
  BusyScope busy(m_bBusy);
  m_pDoc->RefreshSelectedPath();
  const std::string path = m_pDoc->m_strSelectedPath;
  if (path.empty() || m_pDoc->FindRecord(path) < 0) return;
  ChooseResult drive = m_pDoc->PrepareMount(path);
  if (drive.status == ChooseResult::kAlreadyMounted) return;
  if (drive.status == ChooseResult::kNoLetter) {
    ShowMessage(kNoDriveLetterText, kErrorCaption, MB_ICONERROR);
    return;
  }
  MountRequest request{DriveCommand::kMount, drive.choice.driveNumber, drive.choice.letterIndex, path};
  // Only a request that reached the drive component counts: otherwise nothing is marked.
  if (SendDriveRequest(request) != RequestResult::kSent) return;
  m_pDoc->UpdateMountState(0, path, drive.choice);
}

void CMainFrame::OnEjectImage() {
  if (m_bBusy) return;
  BusyScope busy(m_bBusy);
  CLeftView* tree = m_pDoc->m_pLeftView;
  uint32_t number = 0;
  char letter = 0;
  if (!tree || !tree->SelectedMountedDrive(number, letter) || number < 1) return;
  // An eject is identified by number and letter, so the path stays empty. The letter goes back to
  // an index: 'E' gives 4.
  MountRequest request{DriveCommand::kEject, number, letter - 'A', {}};
  if (SendDriveRequest(request) != RequestResult::kSent) return;
  // The tree and record change only after the request was sent, so a failed eject leaves the drive
  // shown as mounted. This call must come before UpdateMountState, which shows and saves the
  // cleared mark.
  m_pDoc->FindDriveForEject(letter, number);
  m_pDoc->UpdateMountState(1);
}

}  // namespace kestrel::platter
