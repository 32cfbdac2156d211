// The words the page uses for the system's own things, one table per platform: macOS keeps its
// names, and Linux gets its own (the freedesktop Trash, the file manager, "your computer"), so a
// Linux user never reads about Finder or Full Disk Access.
//
//   const words = wordsFor(state.runtime?.platform);   // 'macos' | 'linux' | 'windows' | unknown
//   words.reveal                                        // "Show in Files" on Linux
export interface PlatformWords {
  trash: string;
  /** The button that shows an item in the file manager. */
  reveal: string;
  /** The whole startup disk, when the scan roots give it no name. */
  wholeDisk: string;
  /** Where the basket's items go, as a sentence ends: "the Trash". */
  trashPlace: string;
  /** How the user frees what is already in the Trash. */
  emptyTrashHint: string;
  tidyDrive: string;
  internalDrive: string;
  /** The badge of files the system itself needs. */
  systemBadge: string;
  reservedHeading: string;
  /** After the count: "{n} OS-protected paths" + this. */
  reservedDetail: string;
  reservedTitle: string;
  phoneBackups: string;
  noInstallers: string;
  /** What the installers check counts, one and many. */
  installer: readonly [string, string];
  /** The key that focuses the search field. */
  findKey: string;
}

const MACOS: PlatformWords = {
  trash: 'Trash',
  reveal: 'Reveal in Finder',
  wholeDisk: 'Macintosh HD',
  trashPlace: 'the macOS Trash',
  emptyTrashHint: 'Already deleted — empty the Trash in Finder to free the space',
  tidyDrive: 'Your Mac is already tidy',
  internalDrive: "Cleanup works on your Mac's internal drive",
  systemBadge: 'SYSTEM — MACOS NEEDS THIS',
  reservedHeading: 'macOS reserves some system paths',
  reservedDetail: ' skipped — normal even with Full Disk Access, and excluded from totals.',
  reservedTitle: 'macOS reserves these paths for the OS — normal for every disk tool, even with Full Disk Access',
  phoneBackups: 'Old iPhone backups',
  noInstallers: 'No .dmg or .pkg files sitting in Downloads',
  installer: ['.dmg / .pkg file', '.dmg / .pkg files'],
  findKey: '⌘F',
};

const LINUX: PlatformWords = {
  trash: 'Trash',
  reveal: 'Show in Files',
  wholeDisk: 'This computer',
  trashPlace: 'the Trash',
  emptyTrashHint: 'Already deleted — empty the Trash in your file manager to free the space',
  tidyDrive: 'Your computer is already tidy',
  internalDrive: "Cleanup works on your computer's own drives",
  systemBadge: 'SYSTEM — LINUX NEEDS THIS',
  reservedHeading: 'The system keeps some paths to itself',
  reservedDetail: ' skipped — normal for every disk tool, and excluded from totals.',
  reservedTitle: 'The system keeps these paths to itself — normal for every disk tool',
  phoneBackups: 'Old phone backups',
  noInstallers: 'No installer packages sitting in Downloads',
  installer: ['installer package', 'installer packages'],
  findKey: 'Ctrl+F',
};

const WINDOWS: PlatformWords = {
  ...LINUX,
  trash: 'Recycle Bin',
  reveal: 'Show in Explorer',
  trashPlace: 'the Recycle Bin',
};

export function wordsFor(platform: string | null | undefined): PlatformWords {
  if (platform === 'macos') return MACOS;
  if (platform === 'windows') return WINDOWS;
  return LINUX;
}
