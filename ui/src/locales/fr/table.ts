// The table the interface is written against: every key by namespace, every back-end code by area.
export const KEYS: Record<string, string> = {
  app: "tagline",
  nav: "label home projects library modules studio settings collapse expand help catalog tools noTools closeTab tabs family.voice family.music family.audio family.analysis",
  transport:
    "label idle idleHint play stop loop volume idleShort pause position positionValue loopA loopB loopClear level mute unmute spaceKey projectTracks_one projectTracks_other",
  home: "title greeting intro recentProjects recentProjectsEmpty recentFiles recentFilesEmpty installedModules installedModulesEmpty recommended jobs openLibrary openProjects installedModulesHint shortcuts shortcut.import shortcut.importHint shortcut.newProject shortcut.newProjectHint shortcut.openProject shortcut.openProjectHint shortcut.modules shortcut.modulesHint update updateOpen resumeOpen startTitle startHint tools toolsEmpty toolsHint openedOn",
  projects:
    "title intro empty emptyHint new newHint defaultName create name open openFolder import archive rename duplicate exportWithSources exportLight forget actions search layout layout_grid layout_list count_one count_other noResult content modifiedColumn modified isOpen unreadable",
  library:
    "title intro empty emptyHint importFiles importFolder audioFiles search sort sortBy.added sortBy.title sortBy.artist sortBy.duration count_one count_other noResult columns.title columns.album columns.status columns.format columns.duration columns.bpm columns.key columns.actions unknownArtist missing duplicate playTrack pauseTrack remove removeTrack removeOk removeConfirm dropTitle dropHint chooseCover images importNotice",
  modules:
    "title intro installed available planned installedEmpty installedEmptyHint nothingPublished plannedPhase plannedHint status.available status.installed status.updateAvailable status.broken status.installing status.updating progress install update reinstall retry open details actions rollback uninstall uninstallConfirm uninstallOk installFailed updateFailed refresh catalogDate versionLabel versionSize installedVersion availableVersion previousVersion size permissions noPermission permission.audio_engine permission.audio_input permission.audio_convert permission.library_read permission.library_write permission.project_read permission.project_write permission.ai_run permission.fs_export dependencies coreComponent signedHint notInstalledTitle notInstalledHint backToModules loadFailedTitle updateAll_one updateAll_other plannedTitle plannedPageHint",
  studio:
    "title intro empty emptyHint close undo redo saved savedAt unsaved unsavedAutosaved autosaveFailed recoverable recover discardRecovery unlistedTakes_one unlistedTakes_other addTakes_one addTakes_other ignoreTakes ignoreTakesHint versions versionsEmpty versionsHint createVersion createVersionHint versionLabel versionAuto versionManual restore addTracks addTracksHint addCount_zero addCount_one addCount_other libraryEmpty noTracks noTracksHint trackCount_zero trackCount_one trackCount_other master playProject toStart timeline rulerHint loopRange zoom zoomIn zoomOut zoomValue muteTrack unmuteTrack soloTrack unsoloTrack trackActions renameTrack trackName moveUp moveDown relink relinkShort relinkTitle relinkMismatch relinkAnyway removeTrack sourceMissingLane volumeOf panOf panCenter panLeft panRight recoverFirst",
  settings:
    "title interface theme themeDark themeLight language languageHint audio performance ai storage perfLater detecting tierLabel tierAria tier.compatibility tier.standard tier.advanced tierHint.compatibility tierHint.standard tierHint.advanced cpu cores_one cores_other ram ramAvailable gpu gpuNone gpuDriver gpuCudaHint gpuNoCudaHint cuda noCuda scale scaleHint projectsDir projectsDirHint exportsDir exportsDirHint changeFolder defaultDirs defaultDirsHint resetDirs cache cacheHint cacheUsed cacheClear cacheClearing cacheMax cacheMaxHint desktopOnly output input inputHint systemDevice deviceUnplugged systemValue sampleRate sampleRateHint buffer bufferHint samples_one samples_other latency latencyDetail latencyIdle aiRuntime aiRuntimeHint aiNotInstalled aiVariant aiCpu aiCuda aiCpuHint aiCudaHint aiCudaNotDetected aiRecommended aiInstall aiReinstall aiInstalling aiInstalledOn aiDeviceCuda aiDeviceCpu aiCudaFailed aiCheck aiChecking aiRemove aiRemoveConfirm aiRemoving aiLater aiNotInstalledShort aiPartial aiPartialUnavailable aiRemovePartial aiRemovePartialConfirm models modelsHint modelInstalled modelDownload modelDownloading modelRemove modelRemoveConfirm model.htdemucs.name model.htdemucs.hint model.htdemucs_ft.name model.htdemucs_ft.hint model.htdemucs_6s.name model.htdemucs_6s.hint about version versionHint notices noticesHint showNotices updates updatesHint updatesOff checkUpdates checkNow checking upToDate available download readyToInstall install installHint downloading",
  categories: "label all audio voix karaoke composition musiciens chanteurs restauration analyse production",
  common: "close cancel rename justNow",
  jobs: "title active_one active_other empty emptyHint waiting elapsed remaining pause resume cancel retry showLog hideLog logLoading logEmpty interruptedHint state.queued state.running state.paused state.done state.failed state.cancelled state.interrupted kind.cache.trim kind.library.import kind.library.analyze kind.library.chords kind.library.notes kind.library.music kind.project.export kind.project.import kind.project.render kind.project.renderTracks kind.modules.install kind.ai.runtime.install kind.ai.model.install kind.ai.separate kind.convert.ffmpeg.install kind.convert.batch kind.master.loudness kind.repair.process kind.loops.analyze kind.loops.export kind.playlist.measure kind.playlist.render kind.app.update attention refused_one refused_other partial_one partial_other more_one more_other",
  convert: "pickFiles pickFolder audioFiles allFiles removeTitle removeConfirm remove systemFfmpeg ownFfmpeg",
  export:
    "open title hint fileFormat codec.wav codec.flac codec.mp3 codec.aac codec.ogg codec.alac codec.aiff codecHint.wav codecHint.flac codecHint.mp3 codecHint.aac codecHint.ogg codecHint.alac codecHint.aiff needsFfmpeg encoder kbps bitrateHint.128 bitrateHint.192 bitrateHint.256 bitrateHint.320 files format pcm16 pcm16Hint pcm24 pcm24Hint float32 float32Hint rate khz tracks tracksValue duration size sizeValue missing nothing submit stemsTitle textTitle videoTitle midiTitle loopsFolder tracksFolder progress finished failed cancelled reveal",
  project: "save dontSave unsavedTitle unsavedPrompt",
  stems: "drums bass other vocals guitar piano",
  tempo:
    "button buttonActive title hint speed pitch fine semitones_one semitones_other cents_one cents_other resetHint reset",
  music: "notes notesMinor major minor",
  notices:
    "title intro back loading search kind ecosystem.all ecosystem.backend ecosystem.native ecosystem.model ecosystem.interface source noText noResult onDemand",
  help: "intro guide modules home toc notFound notFoundHint openModule moduleHelp",
  drawer: "close import enqueue addToProject queue queueCount_one queueCount_other queueClear queueRemove organize",
  detail:
    "readOnly noSpace permission nameTooLong notFound exists isFolder notFolder notEmpty ioFailure busy hostNotFound connectFailed timeout tls network invalidData endOfFile codecUnsupported variantUnsupported decoderFailed conversionFailed notZip archiveTooLarge archiveEncrypted archiveDamaged connectionLost partialFile emptyReply badAddress pathNotText noRelease downloadRefused badSignature deviceBusy deviceMissing deviceBrokenPipe devicePermission deviceIo",
};

export const CODES: Record<string, string> = {
  unknown: "",
  jobs: "started paused resumed done cancelled interrupted panic invalidAction notFound notRetryable",
  cache: "scanning removing trimmed_zero trimmed_one trimmed_other removeFailed foreignFolder",
  app: "dataRootInUse notBuilt",
  settings: "invalidScale invalidLanguage invalidCacheSize invalidDir invalidVolume invalidAudio",
  store: "error newerSchema",
  io: "error",
  json: "error",
  library:
    "scanning reading analyzing findingChords findingNotes analyzingMusic findingStructure notesModel stemMissing invalidBpm invalidField invalidValue invalidTag invalidCover noAudio fileFailed viaFfmpeg imported_one imported_other nothingImported_one nothingImported_other missing endedEarly truncated invalidName",
  audio:
    "openFailed unsupported decodeFailed seekFailed noDevice deviceFailed deviceLost deviceMissing configFallback engineStopped noInput inputFailed stretchFailed",
  project:
    "extracting archiving imported sourceMissing sourceChanged notFound notOpen invalid newerSchema alreadyOpen unsaved isOpen tooManyTracks trackNotFound relinkMismatch nothingToUndo versionNotFound nothingToPlay unsafeArchive invalidArchive",
  export:
    "rendering done clipped_one clipped_other nothingAudible sourceMissing overwritesSource invalidDest encoding encoded invalidRate writeFailed invalidTextFile invalidMidiFile nameTooLong tooLarge renderingTracks trackSkipped trackDone tracksDone_one tracksDone_other outputMissing",
  record:
    "busy invalid notOpen notRecording tempo noPlayback projectClosed monitorRate monitorUnavailable writeFailed notATake",
  modules:
    "downloading verifying installing badManifest unsupportedManifest unsafePath unlistedFile missingFile fileMismatch badArchive unsigned unknownKey badSignature keyMismatch badKey io badCatalog unsupportedPlatform coreTooOld unknownPermission missingDependency busy notFound noPackage packageMismatch notInstalled noPrevious requiredBy noCatalogUrl catalogOutdated network downloadFailed checksumMismatch noDigest badCoreVersion permissionDenied dataTooLarge badEntry loadFailed crashed",
  ai: "downloadingUv installingPython installingPackages checking cleaning installed cudaNotWorking cudaUnavailable detail installFailed spawnFailed runtimeMissing busy badResponse badRequest workerFailed workerCrashed workerTimeout outOfMemory downloadingModel modelInstalled unknownModel modelMissing decoding loadingModel separating writingStems separated stemsReused fallbackCpu separationMissing",
  karaoke: "preparing downloadingModel mixing transcribing rendering reused missing badRequest noEncoder",
  convert:
    "downloading extracting converting ffmpegInstalled ffmpegMissing systemFfmpeg badBuild notLgpl spawnFailed ffmpegFailed busy noFiles tooMany sourceMissing outputMissing invalidOptions fileDone fileFailed coverDropped done_one done_other someFailed_one someFailed_other",
  master: "measuring normalizing measured invalidTarget silent",
  repair: "listening repairing done noHum invalid nothingToDo busy sampleEmpty",
  loops:
    "analyzing findingBeats exporting done_one done_other outside nothingWritten noSlices tooMany invalid busy notAnalyzed outputMissing",
  playlist: "measuring rendering empty tooMany invalid busy notRendered",
  update: "checking downloading ready found verified none notReady failed",
};
