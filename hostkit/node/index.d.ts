// Types of the host kit for Node and Electron hosts of sightline and earshot. Self-contained: they
// need no @types/node (a Buffer is a Uint8Array).

/** A rectangle in window (or screen) pixels. */
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface WindowSize {
  w: number;
  h: number;
}

export interface FrameSize {
  width: number;
  height: number;
}

// sightline's events

export interface ReadyEvent {
  event: 'ready';
}
export interface CallDetectedEvent {
  event: 'call-detected';
  app: 'zoom' | 'teams' | 'webex' | 'meet';
  windowId: number;
  displayId: number;
  bounds: Rect;
}
export interface GeometryEvent {
  event: 'geometry';
  windowId: number;
  bounds: Rect;
  visible: boolean;
}
export interface CallEndedEvent {
  event: 'call-ended';
  windowId: number;
}
export interface CaptureStartedEvent {
  event: 'capture-started';
  windowId: number;
  /** The ring file's path. */
  shm: string;
  width: number;
  height: number;
  slots: number;
}
export interface OcrItem {
  text: string;
  /** [left, top, width, height] as fractions of the region read, origin top left. */
  box: [number, number, number, number];
}
export interface OcrResultEvent {
  event: 'ocr-result';
  reqId: string;
  text: string;
  /** The crop as sent: [x, y, |w|, |h|], truncated. */
  bbox: [number, number, number, number];
  items: OcrItem[];
}
export interface ErrorEvent {
  event: 'error';
  msg: string;
}
export type SightlineEvent =
  | ReadyEvent
  | CallDetectedEvent
  | GeometryEvent
  | CallEndedEvent
  | CaptureStartedEvent
  | OcrResultEvent
  | ErrorEvent;

// earshot's events

export interface ActiveEvent {
  event: 'active';
  app: string;
  source: 'mic' | 'camera';
  /** Present with source "mic" only, possibly "". */
  bundleId?: string;
}
export interface InactiveEvent {
  event: 'inactive';
}
export type EarshotEvent = ReadyEvent | ActiveEvent | InactiveEvent;

export interface HelperExit {
  code: number | null;
  signal: string | null;
  /** Set when the program could not be started at all. */
  error: Error | null;
}

export interface HelperOptions {
  /** The program's path; by default its name is looked up on PATH. */
  program?: string;
  env?: Record<string, string | undefined>;
  /** "ignore" (the default), "inherit", or "pipe" to get "stderr" events. */
  stderr?: 'ignore' | 'inherit' | 'pipe';
  readyTimeoutMs?: number;
}

/** An EventEmitter of "event", "exit", "stderr" and "unreadable". */
declare class HelperProcess<E extends { event: string }> {
  /** Undefined when the program could not be started. */
  readonly pid: number | undefined;
  readonly hasExited: boolean;
  /** Resolves once the process is gone and its output read. */
  readonly exited: Promise<HelperExit>;
  waitForEvent<N extends E['event']>(
    name: N,
    options?: { timeoutMs?: number; filter?: (event: Extract<E, { event: N }>) => boolean },
  ): Promise<Extract<E, { event: N }>>;

  on(name: 'event', listener: (event: E) => void): this;
  on(name: 'exit', listener: (exit: HelperExit) => void): this;
  on(name: 'stderr' | 'unreadable', listener: (line: string) => void): this;
  once(name: 'event', listener: (event: E) => void): this;
  once(name: 'exit', listener: (exit: HelperExit) => void): this;
  once(name: 'stderr' | 'unreadable', listener: (line: string) => void): this;
  off(name: 'event', listener: (event: E) => void): this;
  off(name: 'exit', listener: (exit: HelperExit) => void): this;
  off(name: 'stderr' | 'unreadable', listener: (line: string) => void): this;
  removeAllListeners(name?: 'event' | 'exit' | 'stderr' | 'unreadable'): this;
}

export interface FollowedCall {
  windowId: number;
  app: CallDetectedEvent['app'];
  displayId: number;
  bounds: Rect;
}

export class Sightline extends HelperProcess<SightlineEvent> {
  static start(options?: HelperOptions & { debug?: boolean }): Promise<Sightline>;
  /** /tmp/kelva-vision-<pid>.shm; null when the program could not be started. */
  readonly ringPath: string | null;
  /** The followed call window, with the bounds of the last "geometry"; null when none. */
  readonly call: FollowedCall | null;
  /** The "capture-started" of the capture that runs; null when none does. */
  readonly capture: CaptureStartedEvent | null;
  startCapture(windowId: number, options?: { timeoutMs?: number }): Promise<CaptureStartedEvent>;
  /** Resolves once the capture's ring file is removed. */
  stopCapture(options?: { timeoutMs?: number }): Promise<void>;
  /** `crop` in window pixels from the window's top-left corner. */
  ocr(crop: Rect, options?: { reqId?: string; timeoutMs?: number }): Promise<OcrResultEvent>;
  /** Closes standard input; SIGTERM, then SIGKILL, after `timeoutMs` each; removes a left ring. */
  close(options?: { timeoutMs?: number }): Promise<HelperExit>;
}

export interface EarshotChoices {
  /** Applications whose lower-cased "name appId" contains it are not reported; "" for none. */
  filter?: string;
  /** The listing on standard error; this is the filter "debug". */
  debug?: boolean;
  /** Never reported, and its end ends earshot; this process by default, null for none. */
  hostPid?: number | null;
}

export class Earshot extends HelperProcess<EarshotEvent> {
  static start(options?: HelperOptions & EarshotChoices): Promise<Earshot>;
  /** The last "active" while something is reported; null otherwise. */
  readonly active: ActiveEvent | null;
  /** SIGTERM, then SIGKILL after `timeoutMs`. */
  close(options?: { timeoutMs?: number }): Promise<HelperExit>;
}

export function earshotArguments(choices?: EarshotChoices): string[];

// The frame ring

export type ReadStatusName = 'copied' | 'no-frame-yet' | 'unchanged' | 'lapped' | 'stale';

export const ReadStatus: {
  readonly copied: 'copied';
  readonly noFrameYet: 'no-frame-yet';
  readonly unchanged: 'unchanged';
  readonly lapped: 'lapped';
  readonly stale: 'stale';
};

/** Names a frame: frameCount when it was found, and its slot. */
export interface FrameId {
  number: number;
  slot: number;
}

export type FrameRead =
  | { status: 'copied'; pixels: Uint8Array; frame: FrameId }
  | { status: Exclude<ReadStatusName, 'copied'>; pixels: null; frame: FrameId | null };

export interface ReadOptions {
  /** A buffer of at least frameBytes to copy into instead of a new one. */
  into?: Uint8Array;
  /** RGBA with alpha 255 instead of the ring's BGRA. */
  rgba?: boolean;
  attempts?: number;
}

export class FrameRingReader {
  /** Throws RingRefusedError when the file is not a ring (or not of the announced size). */
  static open(path: string, announced?: FrameSize): FrameRingReader;
  readonly path: string;
  readonly width: number;
  readonly height: number;
  readonly stride: number;
  readonly frameBytes: number;
  readonly closed: boolean;
  frameCount(): number;
  isStale(): boolean;
  readNewest(last?: FrameId | null, options?: ReadOptions): FrameRead;
  waitForFrame(
    last?: FrameId | null,
    options?: ReadOptions & { timeoutMs?: number; intervalMs?: number },
  ): Promise<FrameRead>;
  close(): void;
}

export function bgraToRgbaOpaque<T extends Uint8Array>(pixels: T): T;
export function ringPathForProcess(pid: number): string;

export const frameRingLayout: {
  readonly MAGIC: number;
  readonly HEADER_BYTES: number;
  readonly SLOT_COUNT: number;
  readonly BYTES_PER_PIXEL: number;
  readonly MAGIC_OFFSET: number;
  readonly WIDTH_OFFSET: number;
  readonly HEIGHT_OFFSET: number;
  readonly STRIDE_OFFSET: number;
  readonly SLOT_COUNT_OFFSET: number;
  readonly FRAME_COUNT_OFFSET: number;
  readonly WRITE_INDEX_OFFSET: number;
  readonly PATH_PREFIX: string;
  readonly PATH_SUFFIX: string;
  ringPathForProcess(pid: number): string;
  fileBytes(stride: number, height: number): number;
  slotOffset(slot: number, stride: number, height: number): number;
  newestSlot(writeIndex: number): number;
};

// Coordinates

export function frameToWindowRect(rect: Rect, frame: FrameSize, windowSize: WindowSize): Rect;
export function windowToFrameRect(rect: Rect, frame: FrameSize, windowSize: WindowSize): Rect;
export function ocrRegion(crop: Rect, windowSize: WindowSize): Rect;
export function ocrItemRect(item: OcrItem, crop: Rect, windowSize: WindowSize): Rect;

// Errors; each has a `code`.

export class RingRefusedError extends Error {
  readonly code: 'RING_REFUSED';
}
export class HelperError extends Error {
  readonly code: 'HELPER_ERROR';
  /** The `msg` of sightline's "error" event. */
  readonly helperMessage: string;
}
export class HelperTimeoutError extends Error {
  readonly code: 'HELPER_TIMEOUT';
}
export class HelperExitedError extends Error {
  readonly code: 'HELPER_EXITED';
  readonly exit: HelperExit;
}
export class SupersededError extends Error {
  readonly code: 'SUPERSEDED';
}
