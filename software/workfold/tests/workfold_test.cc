/*
 * Exercises the workspace and its projects against the fixture's temporary data disk, with the
 * simulator as the controller. Projects are opened in mode 1, which creates the files, the
 * configuration and an index builder per channel, and in modes 3 and 2, which open only the files
 * already on disk. Workspace tests put a ScriptedComm between the workspace and the real store, so
 * the directory document, deletions and failures are scripted. Its counters of open files and live
 * index builders show whether a failed or repeated open leaves anything behind.
 */
#include "workfold/workfold.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "pelmar/pelmar_simulate.h"
#include "platform/os/drives.h"
#include "workfold/channel_data_info.h"
#include "workfold/project.h"
#include "workfold/tests/workfold_fixture.h"
#include "workfold/workspace.h"

namespace {

using namespace workfold_test;

TEST_F(WorkfoldTest, RecordingModeCreatesEveryFileAndTheConfiguration) {
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  ASSERT_EQ(1, simulator_->GetConfig(config));
  config.selector = kConfigSelectAll;
  // Only wave channel 1 is enabled; the WaveMode values read back below depend on this one change.
  config.wave[1].enable = 1;
  config.wave[1].wave_mode = 1;
  ASSERT_EQ(1, simulator_->SetConfig(config));

  IWorkspace* workspace = CreateWorkspace(store_);
  ASSERT_NE(nullptr, workspace);
  ProjectPtr project(workspace->OpenProject("Proj_Mixed", 1));
  ASSERT_NE(nullptr, project);

  // One folder whatever the case of the name, 47 empty files but config.xml.
  int folders = 0;
  for (const auto& entry : fs::directory_iterator(machine_ / "d" / "pelmar")) folders += entry.is_directory();
  EXPECT_EQ(1, folders);
  // Entry 0 is config.xml, which opening in mode 1 has already written, so its size is left
  // unchecked; every other entry must exist and be empty.
  for (unsigned i = 0; i < kProjectFileCount; ++i) {
    IFile* file = TableEntry(project.get(), i);
    ASSERT_NE(nullptr, file) << i;
    int64_t size = -1;
    ASSERT_TRUE(file->GetSize(&size));
    if (i != 0) {
      EXPECT_EQ(0, size) << i;
    }
  }

  std::string value;
  EXPECT_TRUE(project->GetConfig(-1, "systemtime", value));
  // stoll throws if systemtime is not a decimal integer, so this also checks the value's format.
  EXPECT_GT(std::stoll(value), 1600000000);
  // Channel 1, set above with wave_mode 1, is recorded as "2"; the other three channels, left
  // untouched, read "0".
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(project->GetConfig(k, "WaveMode", value)) << k;
    EXPECT_EQ(k == 1 ? "2" : "0", value) << k;
  }
  // The pairs are written in key order: systemtime first.
  std::ifstream in(ProjectFolder("Proj_Mixed") / "config.xml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A find result of 0 means the document starts with this pair, not merely contains it.
  EXPECT_EQ(0u, text.find("<config><pair name=\"-1\\systemtime\" value=\"")) << text;
  EXPECT_NE(std::string::npos, text.find("<pair name=\"3\\WaveMode\" value=\"0\"")) << text;

  // In mode 1 each of the eight channels gets an index builder and starts with no records of kind
  // 1.
  for (unsigned i = 0; i < 8; ++i) {
    auto* channel = static_cast<CChannelDataInfo*>(project->GetChannelDataInfo(i));
    ASSERT_NE(nullptr, channel);
    EXPECT_NE(nullptr, channel->index_builder()) << i;
    EXPECT_EQ(0u, channel->GetRecordCount(1));
    EXPECT_GT(channel->GetStartTime(), 1600000000);
  }
  project.reset();
  workspace->Release();
}

TEST_F(WorkfoldTest, ReadingModesOpenWhatExists) {
  const _CAN_RECORD record{};
  // The frame, time and widx files of channel 5 are given the sizes from which the counts 1, 2 and
  // 2 checked below are derived; config.xml supplies the start time 1234.
  WriteHostFile(ProjectFolder("P") / "can5.frame", std::string(reinterpret_cast<const char*>(&record), 40));
  WriteHostFile(ProjectFolder("P") / "can5.time", std::string(48, '\0'));
  WriteHostFile(ProjectFolder("P") / "can5.widx", std::string(80, '\0'));
  WriteHostFile(ProjectFolder("P") / "config.xml", "<config><pair name=\"-1\\systemtime\" value=\"1234\"/></config>");
  IWorkspace* workspace = CreateWorkspace(store_);

  // Mode 3 opens only files that exist, so channel 5's phead and pidx files and all of channel 4
  // stay null, and no index builder is made.
  ProjectPtr project(workspace->OpenProject("P", 3));
  ASSERT_NE(nullptr, project);
  EXPECT_NE(nullptr, project->GetFile(5, kFrameFile));
  EXPECT_NE(nullptr, project->GetFile(5, kTimeFile));
  EXPECT_NE(nullptr, project->GetFile(5, kWidxFile));
  EXPECT_EQ(nullptr, project->GetFile(5, kPheadFile));
  EXPECT_EQ(nullptr, project->GetFile(5, kPidxFile));
  EXPECT_EQ(nullptr, project->GetFile(4, kFrameFile));
  auto* channel = static_cast<CChannelDataInfo*>(project->GetChannelDataInfo(5));
  EXPECT_EQ(nullptr, channel->index_builder());
  EXPECT_EQ(1u, channel->GetRecordCount(0));
  EXPECT_EQ(2u, channel->GetTimeIndexCount());
  EXPECT_EQ(2u, channel->GetAdcIndexTotal());
  EXPECT_EQ(1234, channel->GetStartTime());
  project.reset();

  // Mode 2 leaves the counts unset.
  project.reset(workspace->OpenProject("P", 2));
  ASSERT_NE(nullptr, project);
  EXPECT_EQ(0u, project->GetChannelDataInfo(5)->GetRecordCount(0));
  EXPECT_EQ(0u, project->GetChannelDataInfo(5)->GetTimeIndexCount());
  EXPECT_EQ(0, project->GetChannelDataInfo(5)->GetStartTime());
  // Unlike the kind 0 count, the kind 1 record count still reads 1 in mode 2.
  EXPECT_EQ(1u, project->GetChannelDataInfo(5)->GetRecordCount(1));
  project.reset();
  workspace->Release();
}

TEST_F(WorkfoldTest, FileTableLookups) {
  IWorkspace* workspace = CreateWorkspace(store_);
  ProjectPtr project(workspace->OpenProject("T", 1));
  ASSERT_NE(nullptr, project);
  struct Row {
    unsigned index, family;
    int entry;  // -1: null
  };
  // Each row gives the table entry that GetFile(index, family) must return as the same pointer.
  // For example, index 3 of family 3 must be entry 6, which TableEntry fetches as index 4 of
  // family 2. Rows with -1, such as index 2 of family 1 or any index of family 47, expect null.
  const Row rows[] = {{5, 0, 0}, {2, 1, -1}, {4, 3, -1}, {10, 7, 17}, {0, 47, -1}, {1, 1, 2}, {3, 3, 6}, {7, 39, 46}};
  auto entry = [&](int n) { return TableEntry(project.get(), n); };
  for (const Row& row : rows) {
    IFile* got = project->GetFile(row.index, row.family);
    if (row.entry < 0) {
      EXPECT_EQ(nullptr, got) << row.index << "," << row.family;
    } else {
      ASSERT_NE(nullptr, got) << row.index << "," << row.family;
      EXPECT_EQ(entry(row.entry), got) << row.index << "," << row.family;
    }
  }
  // Channel 8 is outside the eight channels, so adding fails. A count asked for with a null out
  // pointer also fails, even on a valid channel.
  EXPECT_EQ(0, project->AddByteCount(8, 1));
  uint64_t bytes = 0;
  EXPECT_EQ(0, project->GetByteCount(3, nullptr));
  EXPECT_EQ(1, project->AddByteCount(3, 10));
  EXPECT_EQ(1, project->GetByteCount(3, &bytes));
  EXPECT_EQ(10u, bytes);
  EXPECT_EQ(1, project->FlushAll());
  project.reset();
  workspace->Release();
}

TEST_F(WorkfoldTest, ConfigurationRoundTripAndClose) {
  IWorkspace* workspace = CreateWorkspace(store_);
  ProjectPtr project(workspace->OpenProject("C", 1));
  ASSERT_NE(nullptr, project);
  std::string value;
  ASSERT_TRUE(project->SetConfig(0, "WaveMode", "2"));
  ASSERT_TRUE(project->GetConfig(0, "WaveMode", value));
  EXPECT_EQ("2", value);
  // Channel 1 never had systemtime set, so the lookup fails rather than falling back to another
  // channel.
  EXPECT_FALSE(project->GetConfig(1, "systemtime", value));

  const std::string frame(40, 'x');
  ASSERT_TRUE(project->AppendFrame(2, frame.data(), 40));
  EXPECT_EQ(40u, project->GetFrameFileSize(2));
  // Channel 8 is out of range, so the append is refused.
  EXPECT_FALSE(project->AppendFrame(8, frame.data(), 40));
  char buffer[40];
  EXPECT_TRUE(project->ReadFrame(2, 0, 40, buffer));
  EXPECT_FALSE(project->ReadFrame(2, 1, 40, buffer));  // past the end

  // A configuration file over 1 MiB is refused like an unreadable one.
  IFile* config = project->GetFile(0, kConfigFile);
  // 2 << 20 makes the value 2 MiB long, over the 1 MiB limit.
  const std::string big = "<config><pair name=\"0\\x\" value=\"" + std::string(2 << 20, 'a') + "\"/></config>";
  // Truncating first makes the new document replace the old one rather than overwrite only its
  // start.
  ASSERT_TRUE(config->SetSize(0, 0));
  ASSERT_TRUE(config->Write(0, 0, static_cast<os::DWORD>(big.size()), big.data(), nullptr));
  EXPECT_FALSE(project->GetConfig(0, "x", value));

  // After Close, sizes read 0, reads and appends fail and channel info is null; a second Close
  // still succeeds.
  EXPECT_TRUE(project->Close());
  EXPECT_EQ(0u, project->GetFrameFileSize(2));
  EXPECT_EQ(0u, project->GetWaveFileSize(0));
  EXPECT_FALSE(project->ReadFrame(2, 0, 40, buffer));
  EXPECT_FALSE(project->AppendTime(0, frame.data(), 24));
  EXPECT_EQ(nullptr, project->GetChannelDataInfo(0));
  EXPECT_TRUE(project->Close());  // nothing left to release
  project.reset();
  workspace->Release();
}

// Wraps one project directory element, with the given attributes and file elements, in the outer
// Directory element that Refresh expects.
std::string Document(const std::string& directory_attributes, const std::string& files) {
  return "<Directory><Directory " + directory_attributes + ">" + files + "</Directory></Directory>";
}

TEST_F(WorkfoldTest, WorkspaceRefreshReadsTheDirectoryDocument) {
  ScriptedComm comm(store_);
  CWorkspace workspace;
  ASSERT_TRUE(workspace.SetComm(&comm));
  struct Row {
    std::string document;
    std::vector<std::pair<std::string, uint64_t>> files;  // of the one listed project; empty: none listed
  };
  // In a running project, a frame file of a channel named in ValidChannel reads as size 1 even
  // though its FileSize is 0. The empty item and 9 mark nothing, and files keep the document's
  // order. A directory with only a bare .FRAME and CONFIG.XML is not listed. FileSize is parsed as
  // 64 bits, and text that is not a number gives 0.
  const Row rows[] = {
      {Document("Name=\"A\" Running=\"1\" ValidChannel=\"0,2,\"",
                "<F Name=\"CAN2.FRAME\" FileSize=\"0\"/><F Name=\"CAN3.FRAME\" FileSize=\"0\"/>"),
       {{"CAN2.FRAME", 1}, {"CAN3.FRAME", 0}}},
      {Document("Name=\"A\" Running=\"0\" ValidChannel=\"0,2,\"", "<F Name=\"CAN2.FRAME\" FileSize=\"0\"/>"),
       {{"CAN2.FRAME", 0}}},
      {Document("Name=\"A\" Running=\"1\" ValidChannel=\"0,,9,3\"",
                "<F Name=\"CAN0.FRAME\" FileSize=\"0\"/><F Name=\"CAN9.FRAME\" FileSize=\"0\"/>"
                "<F Name=\"CAN3.FRAME\" FileSize=\"0\"/><F Name=\"CAN2.FRAME\" FileSize=\"0\"/>"),
       {{"CAN0.FRAME", 1}, {"CAN9.FRAME", 0}, {"CAN3.FRAME", 1}, {"CAN2.FRAME", 0}}},
      {Document("Name=\"A\"", "<F Name=\".FRAME\" FileSize=\"5\"/><F Name=\"CONFIG.XML\" FileSize=\"7\"/>"), {}},
      {Document("Name=\"A\"", "<F Name=\"CAN1.FRAME\" FileSize=\"12345678901\"/><F Name=\"X\" FileSize=\"abc\"/>"),
       {{"CAN1.FRAME", 12345678901ull}, {"X", 0}}},
  };
  for (const Row& row : rows) {
    comm.document = row.document;
    int changed = -1;
    EXPECT_TRUE(workspace.Refresh(&changed)) << row.document;
    // Every row's document text differs from the one before, so each refresh reports a change.
    EXPECT_EQ(1, changed);
    if (row.files.empty()) {
      EXPECT_TRUE(workspace.projects().empty()) << row.document;
      continue;
    }
    ASSERT_EQ(1u, workspace.projects().size()) << row.document;
    const ProjectEntry& entry = workspace.projects()[0];
    ASSERT_EQ(row.files.size(), entry.files.size()) << row.document;
    for (size_t i = 0; i < row.files.size(); ++i) {
      EXPECT_EQ(row.files[i].first, entry.files[i].name);
      EXPECT_EQ(row.files[i].second, entry.files[i].size) << row.document << " " << i;
    }
  }

  // Unchanged text: changed 0, the same list. Unparsable text: 0, the list kept.
  int changed = -1;
  // The last row's document is still set, so this refresh sees the same text.
  EXPECT_TRUE(workspace.Refresh(&changed));
  EXPECT_EQ(0, changed);
  ASSERT_EQ(1u, workspace.projects().size());
  comm.document = "<Directory><unclosed";
  EXPECT_FALSE(workspace.Refresh(&changed));
  EXPECT_EQ(1, changed);
  EXPECT_EQ(1u, workspace.projects().size());
  uint64_t size = 0;
  // Project names match regardless of case; the size is the sum of the last row's files,
  // 12345678901 plus 0.
  EXPECT_TRUE(workspace.GetProjectSize("a", &size));
  EXPECT_EQ(12345678901ull, size);
  // File names also match regardless of case.
  EXPECT_TRUE(workspace.GetFileSize("A", "can1.frame", &size));
  EXPECT_FALSE(workspace.GetProjectSize("B", &size));
}

TEST_F(WorkfoldTest, DeletionsEditTheList) {
  ScriptedComm comm(store_);
  CWorkspace workspace;
  workspace.SetComm(&comm);
  comm.document =
      "<Directory><Directory Name=\"A\"><F Name=\"CAN0.FRAME\" FileSize=\"1\"/></Directory>"
      "<Directory Name=\"B\"><F Name=\"CAN0.FRAME\" FileSize=\"1\"/></Directory>"
      "<Directory Name=\"C\"><F Name=\"CAN0.FRAME\" FileSize=\"1\"/></Directory></Directory>";
  int changed = 0;
  ASSERT_TRUE(workspace.Refresh(&changed));
  ASSERT_EQ(3u, workspace.projects().size());

  // A name differing in case deletes in the store but keeps the entry.
  EXPECT_TRUE(workspace.DeleteProject("a"));
  EXPECT_EQ(3u, workspace.projects().size());
  EXPECT_TRUE(workspace.DeleteProject("A"));
  EXPECT_EQ(2u, workspace.projects().size());

  // Deletion is refused for B only. DeleteAll still tries C after B fails, reports failure, and
  // drops both entries from the list.
  comm.refuse_delete = [](const std::string& name) { return name == "B"; };
  comm.deleted.clear();
  EXPECT_FALSE(workspace.DeleteAll());
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), comm.deleted);
  EXPECT_TRUE(workspace.projects().empty());
}

TEST_F(WorkfoldTest, OutOfMemoryWhileOpeningLeavesNothingOpenAndNoException) {
  // Running out at the first file, at a channel's index builder, at the last file of all.
  for (int at : {1, 3, 5, 43, 55}) {
    SCOPED_TRACE(at);
    ScriptedComm comm(store_);
    // throw_at counts OpenFile and CreateIndexBuilder calls together, so each value fails at a
    // different point of the opening sequence.
    comm.throw_at = at;
    IWorkspace* workspace = CreateWorkspace(&comm);
    IProject* project = nullptr;
    EXPECT_NO_THROW(project = workspace->OpenProject("M", 1));
    EXPECT_EQ(nullptr, project);
    // open_files rises only on a successful OpenFile and falls on each CloseFile, so zero means
    // every file that was opened was closed again.
    EXPECT_EQ(0, comm.open_files);
    EXPECT_EQ(0, comm.builders);
    workspace->Release();
  }
}

TEST_F(WorkfoldTest, OpeningAnOpenProjectAgainHoldsOneSetOfFiles) {
  ScriptedComm comm(store_);
  IWorkspace* workspace = CreateWorkspace(&comm);
  IProject* project = workspace->OpenProject("T", 1);
  ASSERT_NE(nullptr, project);
  const int files = comm.open_files;
  const int builders = comm.builders;
  ASSERT_GT(builders, 0);
  // Opening an already open project again must not open a second set of files or builders; the
  // counts taken after the first open must not change.
  EXPECT_TRUE(project->Open(1));
  EXPECT_EQ(files, comm.open_files);
  EXPECT_EQ(builders, comm.builders);
  project->Close();
  EXPECT_EQ(0, comm.open_files);
  EXPECT_EQ(0, comm.builders);
  project->Release();
  workspace->Release();
}

TEST_F(WorkfoldTest, AFailedOpeningLeavesNothingOpen) {
  ScriptedComm comm(store_);
  // The 20th OpenFile returns null; the 19 files opened before it must be closed again.
  comm.refuse_open_at = 20;
  IWorkspace* workspace = CreateWorkspace(&comm);
  EXPECT_EQ(nullptr, workspace->OpenProject("F", 1));
  EXPECT_EQ(0, comm.open_files);
  // A workspace cannot be created without a store.
  EXPECT_EQ(nullptr, CreateWorkspace(nullptr));
  workspace->Release();
}

}  // namespace
