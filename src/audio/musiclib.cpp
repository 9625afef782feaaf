// The music half of the sound library: music objects from sound files and
// Protracker modules (and the script-fed ones of mixlib.cpp) and the
// commands that open, close, play, stop, pause, resume, seek and query
// them. One music plays at a time: the current music; the last PauseMusic
// leaves the paused music.

#include <cstdlib>
#include <cstring>

#include "audio/engine.h"
#include "audio/soundlib_internal.h"
#include "audio/stream.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "events/callbacks.h"
#include "platform/file.h"
#include "platform/timers.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Expects a record that is already halted and unlinked. The script-fed part is released first
// because it is reached through the engine, which the next call frees.
void FreeMusicRecord(vlState* vm, vlMusic* m) {
    if (m->fed != 0) FreeCustomStream(static_cast<vlMusicStream*>(m->engine));
    FreeMusicEngine(m->kind, m->engine);
    FreeObjectDataList(vm, &m->data);
    std::free(m->fileName);
    std::free(m);
}

// Starts a music with times passes and volume: it becomes the current one.
int StartMusic(vlState* vm, vlMusic* m, int32_t times, int32_t volume) {
    // Tested before anything is halted, so a call refused inside a fill callback leaves the
    // current music playing.
    if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
    // This may be m itself: the halt then sets its resumePass back to 1 and it starts over. A
    // music that was paused is not current, so the resumePass saved by HaltMusic survives until
    // StartMusicChannel reads it.
    if (vlMusic* current = SoundLib.currentMusic.load(); current != nullptr) HaltMusic(vm, current, 0);
    if (m->fed != 0) {
        if (const int err = PrepareFedMusic(vm, m); err != 0) return err;
    }
    if (const int err = StartMusicChannel(m->kind, m->engine, ObjectIdOf(m), times, m->resumePass, volume);
        err != 0) {
        return err;
    }
    // Kept for ResumeMusicCmd and SeekMusicCmd, which start the music again with the same number
    // of passes.
    m->times = times;
    SoundLib.currentId = ObjectIdOf(m);
    SoundLib.currentMusic = m;
    // Only the record of the last paused music is dropped. Another paused music keeps its own
    // paused flag and can still be resumed by its id.
    SoundLib.pausedMusic = nullptr;
    m->paused = 0;
    // The fire task runs only while a script-fed music is current. The flag pairs this start with
    // the stop in HaltMusic.
    if (m->fed != 0 && SoundLib.fireTask == 0) {
        StartFireTask(nullptr, 0);
        SoundLib.fireTask = 1;
    }
    return 0;
}

int MusicArg(vlState* vm, int index, vlMusic** m) {
    const vlObjectId id = GetObjectIdArg(vm, index);
    return FindMusic(&id, m);
}

// The music StopMusic and PauseMusic act on: the given one, which must be
// current, or the current one.
int CurrentMusicArg(vlState* vm, vlMusic** m) {
    vlMusic* current = SoundLib.currentMusic.load();
    if (vmGetTop(vm) >= 1) {
        const vlObjectId id = GetObjectIdArg(vm, 1);
        if (const int err = FindMusic(&id, m); err != 0) return err;
        if (*m != current) {
            // A handle has no number to show in the message, so it gets its own error code without
            // an argument.
            if (id.handle != nullptr) return ERR_MUSNOTPLYNG2;
            SetErrorArg(id.number);
            return ERR_MUSNOTPLYNG;
        }
        return 0;
    }
    if (current == nullptr) return ERR_WRONGUSAGE;
    *m = current;
    return 0;
}

// Answers -1 when no music plays or the current one is not a module. The callers use query 1 for
// the pattern position and 2 for the song position.
int32_t CurrentModulePosition(int32_t query) {
    vlMusic* m = SoundLib.currentMusic.load();
    if (m == nullptr || !IsModuleKind(m->kind)) return -1;
    return ModulePosition(m->kind, m->engine, query, 0);
}

// Returns at once when no music plays or the target is already reached. Otherwise it looks again
// after each PumpAndSleep, so events keep running during the wait and an abort request ends it.
int WaitModulePosition(vlState* vm, int32_t query) {
    CheckArgs(vm, 1, 1);
    const int32_t target = CheckInteger(vm, 1);
    if (SoundLib.currentMusic.load() == nullptr) return 0;
    bool stop = false;
    while (!stop && CurrentModulePosition(query) < target) PumpAndSleep(vm, &stop);
    return 0;
}

}  // namespace

// The exchange reads and clears the pointer in one step, so of two callers racing here only one
// gets the music and resets it.
void ClearCurrentMusic() {
    vlMusic* m = SoundLib.currentMusic.exchange(nullptr);
    if (m != nullptr && m->fed != 0) ResetFedMusic(m);
}

// Takes the current music off its channel. A pause saves the pass and position and makes m the
// paused music, while a stop sets them back to the start. It does not test InFillMusicBuffer, so
// commands must do that before calling.
int HaltMusic(vlState*, vlMusic* m, int pause) {
    int32_t pass = 1, position = 0;
    StopMusicChannel(m->kind, m->engine, pause, &pass, &position);
    if (pause != 0) {
        m->resumePass = pass;
        m->resumePosition = position;
        SoundLib.pausedMusic = m;
        SoundLib.pausedId = SoundLib.currentId;
        m->paused = 1;
    } else {
        m->resumePass = 1;
        m->resumePosition = 0;
        SoundLib.pausedMusic = nullptr;
        m->paused = 0;
        if (m->fed != 0) ResetFedMusic(m);
    }
    // Cleared for a pause as well: a paused music is not current, and stopping it by id answers
    // that it is not playing.
    SoundLib.currentMusic = nullptr;
    if (m->fed != 0 && SoundLib.fireTask != 0) {
        StopFireTask(nullptr, 0);
        SoundLib.fireTask = 0;
    }
    return 0;
}

// The keys StartMusicObject reads: its callers freeze the options table
// with them before they look the music up.
const char* const kPlayMusicKeys[] = {"volume", "times"};

// The options count only as the last argument, so the caller passes the index where they belong: 2
// for PlayMusicCmd, 3 for PlaySubsongCmd. They may be a table or a plain number of passes. A
// volume from the table is also stored in the music and lasts beyond this start.
int StartMusicObject(vlState* vm, vlMusic* m, int optionsIndex) {
    int32_t times = 1;
    int32_t volume = m->volume;
    if (optionsIndex > 0 && vmGetTop(vm) == optionsIndex) {
        if (vmType(vm, optionsIndex) == VL_TTABLE) {
            // The volume is passed on as given.
            if (GetTableIntField(vm, optionsIndex, "volume", &volume, nullptr) != 0) m->volume = volume;
            GetTableIntField(vm, optionsIndex, "times", &times, nullptr);
        } else {
            times = CheckInteger(vm, optionsIndex);
        }
    }
    return StartMusic(vm, m, times, volume);
}

// Every pointer SoundLib may hold to the music is cleared before the record is freed, or a later
// command would follow a dangling one. An id that is not found changes nothing.
int FreeMusicById(vlState* vm, const vlObjectId* id) {
    vlMusic* m;
    if (const int err = FindMusic(id, &m); err != 0) return err;
    if (m == SoundLib.currentMusic.load()) {
        if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
        HaltMusic(vm, m, 0);
    }
    if (m == SoundLib.pausedMusic) SoundLib.pausedMusic = nullptr;
    if (m == SoundLib.preparing) SoundLib.preparing = nullptr;
    UnlinkObject(&MusicList, m);
    FreeMusicRecord(vm, m);
    return 0;
}

void FreeAllMusics(vlState* vm) {
    if (vlMusic* current = SoundLib.currentMusic.load(); current != nullptr) HaltMusic(vm, current, 0);
    SoundLib.pausedMusic = nullptr;
    while (MusicList != nullptr) {
        auto* m = static_cast<vlMusic*>(MusicList);
        // The head moves on before the record that holds the link is freed.
        MusicList = m->next;
        FreeMusicRecord(vm, m);
    }
}

int OpenMusicCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const char* resolved = ResolveFileArg(vm, 2, 0, nullptr);
    if (SoundUnavailable()) return 0;
    // The music needs its own copy of the path, because PlaySubsongCmd opens the file again later.
    // Until the record exists, each error path has to free the copy.
    char* name = static_cast<char*>(std::malloc(std::strlen(resolved) + 1));
    if (name == nullptr) return ERR_MEM;
    std::strcpy(name, resolved);
    if (!id.automatic) {
        const vlObjectId old{id.number, nullptr};
        vlMusic* m;
        // A music that already has this number is freed before the new file is opened, so a failed
        // open leaves the number unused.
        if (FindMusic(&old, &m) == 0) {
            if (const int err = FreeMusicById(vm, &old); err != 0) {
                std::free(name);
                return err;
            }
        }
    }
    SetErrorString(name);
    PrintProgressMessage("Loading music %s", name, 1);
    int32_t kind = 0;
    void* engine = nullptr;
    uint32_t canSeek = 0, subsongs = 1;
    if (const int err = OpenMusicFile(name, 0, &kind, &engine, &canSeek, &subsongs); err != 0) {
        std::free(name);
        return err;
    }
    auto* m = static_cast<vlMusic*>(std::calloc(1, sizeof(vlMusic)));
    if (m == nullptr) {
        FreeMusicEngine(kind, engine);
        std::free(name);
        return ERR_MEM;
    }
    m->type = VL_OBJ_MUSIC;
    // Exactly one of the two identifies the music: the number with a null handle, or a new handle
    // with number 0. The lookup compares both.
    m->number = id.automatic ? 0 : id.number;
    m->handle = id.automatic ? NewObjectHandle() : nullptr;
    m->fileName = name;
    m->engine = engine;
    m->kind = kind;
    m->volume = 64;
    m->resumePass = 1;
    m->canSeek = int32_t(canSeek);
    // There is at least one subsong, so currentSubsong 1 is always within the range PlaySubsongCmd
    // accepts.
    m->subsongs = int32_t(subsongs == 0 ? 1 : subsongs);
    m->currentSubsong = 1;
    AppendObject(&MusicList, m);
    PrintDone();
    if (id.automatic) {
        vmPushLightPointer(vm, m->handle);
        return 1;
    }
    return 0;
}

int CloseMusicCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    if (SoundLib.soundOff != 0) return 0;
    return FreeMusicById(vm, &id);
}

int PlayMusicCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    if (SoundLib.soundOff != 0) return 0;
    FreezeTableArg(vm, 2, KeyList(kPlayMusicKeys));
    vlMusic* m;
    if (const int err = MusicArg(vm, 1, &m); err != 0) return err;
    return StartMusicObject(vm, m, 2);
}

int StopMusicCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    if (SoundLib.soundOff != 0) return 0;
    vlMusic* m;
    if (const int err = CurrentMusicArg(vm, &m); err != 0) return err;
    if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
    return HaltMusic(vm, m, 0);
}

int PauseMusicCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    if (SoundLib.soundOff != 0) return 0;
    vlMusic* m;
    if (const int err = CurrentMusicArg(vm, &m); err != 0) return err;
    if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
    return HaltMusic(vm, m, 1);
}

// Without an argument this takes the last paused music; with one, any music whose paused flag is
// still set. The full number of passes goes in again, and resumePass says which one to continue
// with.
int ResumeMusicCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    if (SoundLib.soundOff != 0) return 0;
    vlMusic* m = SoundLib.pausedMusic;
    if (vmGetTop(vm) >= 1) {
        if (const int err = MusicArg(vm, 1, &m); err != 0) return err;
    } else if (m == nullptr) {
        return ERR_WRONGUSAGE;
    }
    if (m->paused == 0) return ERR_MUSNOTPAUSED;
    return StartMusic(vm, m, m->times, m->volume);
}

// A music that is not current only has its engine moved and does not start. The current one is
// halted as a pause, so its pass survives, then moved and started again. If the engine refuses the
// seek, the music stays paused.
int SeekMusicCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t ms = CheckInteger(vm, 2);
    if (SoundLib.soundOff != 0) return 0;
    vlMusic* m;
    if (const int err = MusicArg(vm, 1, &m); err != 0) return err;
    if (m->canSeek == 0) return ERR_SEEKFORMAT;
    if (ms < 0 || ms >= GetMusicInfo(0, m->kind, m->engine, nullptr)) return ERR_SEEKRANGE;
    if (m != SoundLib.currentMusic.load()) return SeekMusicEngine(m->kind, m->engine, ms);
    if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
    HaltMusic(vm, m, 1);
    if (const int err = SeekMusicEngine(m->kind, m->engine, ms); err != 0) return err;
    return StartMusic(vm, m, m->times, m->volume);
}

int SetMusicVolumeCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t volume = VolumeArg(vm, 2);
    if (SoundLib.soundOff != 0) return 0;
    vlMusic* m;
    if (const int err = MusicArg(vm, 1, &m); err != 0) return err;
    m->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    SetMusicEngineVolume(m->kind, m->engine, m->volume);
    return 0;
}

int IsMusicCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const char* file = ResolveFileArg(vm, 1, 0, nullptr);
    // A module is known by its signature alone.
    if (vlFile* f = FileOpen(file, VL_MODE_READ); f != nullptr) {
        // The tag of a 31-sample module follows the 20-byte title, 31 headers of 30 bytes, 2 bytes
        // and the 128-byte order table: 20 + 930 + 2 + 128 = 1080.
        char tag[4] = {};
        const bool module =
            FileSeek(f, 1080, VL_SEEK_START) >= 0 && FileRead(f, tag, 4) == 4 && std::memcmp(tag, "M.K.", 4) == 0;
        FileClose(f);
        if (module) {
            vmPushBoolean(vm, 1);
            vmPushString(vm, "Protracker");
            return 2;
        }
    }
    int32_t kind = 0;
    void* engine = nullptr;
    if (OpenMusicFile(file, 0, &kind, &engine, nullptr, nullptr) != 0) {
        vmPushBoolean(vm, 0);
        vmPushString(vm, "Unknown");
        return 2;
    }
    const char* name = nullptr;
    GetMusicInfo(2, kind, engine, &name);
    vmPushBoolean(vm, 1);
    // Pushed while the engine that was asked for the name still exists.
    vmPushString(vm, name != nullptr ? name : "Unknown");
    FreeMusicEngine(kind, engine);
    return 2;
}

int IsMusicPlayingCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlMusic* m;
    if (const int err = MusicArg(vm, 1, &m); err != 0) return err;
    vmPushBoolean(vm, m == SoundLib.currentMusic.load() ? 1 : 0);
    return 1;
}

// Modules jump to the given position inside the engine they have. Other kinds count subsongs from
// 1 and need the file opened again for a different one.
int PlaySubsongCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const int32_t subsong = CheckInteger(vm, 1);
    if (SoundLib.soundOff != 0) return 0;
    FreezeTableArg(vm, 3, KeyList(kPlayMusicKeys));
    vlMusic* m = SoundLib.currentMusic.load();
    if (vmGetTop(vm) >= 2 && vmType(vm, 2) != VL_TNIL) {
        if (const int err = MusicArg(vm, 2, &m); err != 0) return err;
    } else if (m == nullptr) {
        return ERR_WRONGUSAGE;
    }
    if (IsModuleKind(m->kind)) {
        if (subsong < 0) return ERR_WRONGUSAGE;
        ModulePosition(m->kind, m->engine, 0, subsong);
    } else {
        if (subsong < 1 || subsong > m->subsongs) return ERR_WRONGUSAGE;
        if (subsong != m->currentSubsong) {
            int32_t kind = 0;
            void* engine = nullptr;
            uint32_t canSeek = 0, subsongs = 1;
            // The new engine is opened before the old one is touched, so a failure leaves the
            // music as it was. The opener counts from 0: subsong 3 is index 2.
            if (const int err =
                    OpenMusicFile(m->fileName, uint32_t(subsong - 1), &kind, &engine, &canSeek, &subsongs);
                err != 0) {
                return err;
            }
            // The playing engine is about to be freed, so it must leave its channel first. A
            // refusal here has to free the engine just opened.
            if (m == SoundLib.currentMusic.load()) {
                if (InFillMusicBuffer != 0) {
                    FreeMusicEngine(kind, engine);
                    return ERR_NOCALLBACK;
                }
                HaltMusic(vm, m, 0);
            }
            FreeMusicEngine(m->kind, m->engine);
            m->engine = engine;
            m->kind = kind;
            m->canSeek = int32_t(canSeek);
            m->currentSubsong = subsong;
            m->resumePass = 1;
            m->resumePosition = 0;
        }
    }
    // Starts only when nothing plays, which includes the music halted above. While another music
    // is current, the subsong is merely selected.
    if (SoundLib.currentMusic.load() == nullptr) return StartMusicObject(vm, m, 3);
    return 0;
}

int GetSongPositionCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, CurrentModulePosition(2));
    return 1;
}

int GetPatternPositionCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, CurrentModulePosition(1));
    return 1;
}

int WaitSongPositionCmd(vlState* vm) { return WaitModulePosition(vm, 2); }
int WaitPatternPositionCmd(vlState* vm) { return WaitModulePosition(vm, 1); }
