// The component's chores over named files in the current directory; the
// work itself is the run's (engine/detail/Chores.cpp).
#include <fcntl.h>

#include <string>

#include "platform/FileIO.h"
#include "engine/MxCripto.h"

// Passes the names and flags in choice_, the current directory or an open file on to the chores
// functions; the backup target is directory and name joined with nothing between, so backupDir
// must end in its own separator.
std::string TMxCrypto::BackupTarget() const { return choice_.backupDir + choice_.backupName; }

bool TMxCrypto::BackupInput()
{
    // Success when no backup is wanted, so false means that a wanted copy was not made.
    if (!choice_.backup) return true;
    veilbox::BackupProblem problem;
    std::string problemFile;
    return chores::MakeBackup(AT_FDCWD, choice_.input, choice_.backupDir, choice_.backupName, choice_.replaceBackup,
                              nullptr, &problem, &problemFile);
}

void TMxCrypto::MakeDirectories(const std::string& path) { chores::MakeDirectories(AT_FDCWD, path); }

void TMxCrypto::WipeFile(const std::string& fileName)
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    WipeFile(file);
    file.Close();
}

void TMxCrypto::WipeFile(platform::TFile& file) { chores::WipeFile(file); }

void TMxCrypto::RemoveScratchFiles()
{
    for (const char* name : ScratchFiles) {
        if (platform::FileExists(name)) platform::DeleteFile(name);
    }
}
