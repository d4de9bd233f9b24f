// The back end's command surface as the page sees it: every command's name and argument keys, and
// the one event's name, are written here once; screens call these functions, never `invoke` itself.
import { invoke, listen } from './bridge';
import { noteDriverPlatform } from './lib/driverPlatform';

/** The signed-in user; absent optional members arrive as null. */
export interface UserInfo {
  id: string;
  email: string;
  first_name: string | null;
  last_name: string | null;
  image_url: string | null;
}

/** What `login` and `get_auth_status` answer. */
export interface AuthStatus {
  authenticated: boolean;
  user: UserInfo | null;
}

/**
 * What `detect_calculator` answers. The identity and OS version may be empty or left out; the OS
 * version is the calculator's own ("5.8.2.0010") when it answered, "5.x" when it did not.
 */
export interface CalculatorInfo {
  connected: boolean;
  model: string;
  calculator_id?: string;
  os_version?: string;
}

/**
 * What `get_calculator_info` answers: what the calculator says about itself, each member null where
 * it did not say. `os_version` reads like "5.8.2.0010"; `battery_ok` false means the batteries are low.
 */
export interface CalculatorDetails {
  model: string;
  product_name: string | null;
  calculator_id: string | null;
  os_version: string | null;
  boot_version: string | null;
  hardware_version: number | null;
  free_ram: number | null;
  free_archive: number | null;
  battery_ok: boolean | null;
  exam_mode: boolean | null;
  python: boolean | null;
}

/** The driver's state: one of four words, or `{Error: text}` when the check itself failed. */
export type DriverState = 'Ready' | 'WrongDriver' | 'NoDevice' | 'NotRequired' | { Error: string };

/** What `check_driver_status` and `fix_driver` answer. `platform` names the back end's system. */
export interface DriverStatus {
  state: DriverState;
  platform: string;
  detail: string;
}

/**
 * The payload of a `transfer-progress` event. `device` names the calculator it is about when the
 * command named one (in an installation on several, one stream per calculator); the shared steps
 * before sending ("connecting", "downloading", "verifying") come without it.
 */
export interface TransferProgress {
  stage: string;
  progress: number;
  message: string;
  device?: string;
}

export const TRANSFER_PROGRESS_EVENT = 'transfer-progress';

/**
 * One variable as `list_variables` lists it. `name` is readable text (Str1, L₁, [A]); `name_hex` is
 * the name's bytes exactly as the calculator sent them, upper-case hexadecimal. `name_hex` and `type`
 * together name the variable to the back end.
 */
export interface CalculatorVariable {
  name: string;
  name_hex: string;
  type: number;
  type_name: string;
  size: number;
  archived: boolean;
}

/** What `list_variables` answers: the variables, and the free bytes of RAM and of the archive. */
export interface VariableListing {
  variables: CalculatorVariable[];
  free_ram: number;
  free_archive: number;
}

/** Which variable `receive_variable` and `delete_variable` act on. */
export type VariableId = Pick<CalculatorVariable, 'name_hex' | 'type'>;

/** A complete calculator file (or any file to save), its bytes in standard Base64. */
export interface FileToSave {
  file_name: string;
  data_base64: string;
}

/** What `take_screenshot` answers: the calculator's screen as a PNG image. */
export interface Screenshot {
  width: number;
  height: number;
  png_base64: string;
}

/** What `save_files` answers when the files were written; it answers null when the user cancelled. */
export interface SaveOutcome {
  saved: number;
}

export const login = (token: string) => invoke<AuthStatus>('login', { token });
export const logout = () => invoke<null>('logout');
export const getAuthStatus = () => invoke<AuthStatus>('get_auth_status');
export const getAuthToken = () => invoke<string | null>('get_auth_token');
export const getUserInfo = () => invoke<UserInfo | null>('get_user_info');

/** What `demo_sign_in` answers: a session token that `login` accepts in demo mode. */
export interface DemoToken {
  token: string;
}

/** Demo mode only: a session token for this identity; the names may be empty. */
export const demoSignIn = (email: string, firstName: string, lastName: string) =>
  invoke<DemoToken>('demo_sign_in', { email, firstName, lastName });

/** A calculator's USB access as `list_calculators` tells it, or `{Error: text}` when it could not be checked. */
export type UsbAccess = 'Ready' | 'WrongDriver' | 'NotRequired' | { Error: string };

/**
 * One calculator on the bus as `list_calculators` lists it. `device` (the bus and port path, "1-4.2")
 * names it to the other commands for as long as it stays plugged in; `calculator_id` is null while
 * it cannot be opened.
 */
export interface ConnectedCalculator {
  device: string;
  calculator_id: string | null;
  model: string;
  usb_access: UsbAccess;
}

/** Every calculator to install on, by `device`, or "all" that are connected. */
export type Devices = readonly string[] | 'all';

/** How an installation on several calculators went on one of them; `error` is the sentence a single one would give. */
export interface DeviceResult {
  device: string;
  ok: boolean;
  error: string | null;
}

/** What `transfer_app` and `send_file` answer when given `devices`: one result per calculator, in the order asked. */
export interface DeviceResults {
  results: DeviceResult[];
}

// The calculator commands act on the first calculator unless told which one; the key is left out
// then, so that the call is exactly the one-calculator call.
const on = (device: string | undefined, args: Record<string, unknown> = {}) =>
  device === undefined ? args : { ...args, device };

/** Every connected calculator, in the bus's order (no sign-in needed). */
export const listCalculators = () => invoke<ConnectedCalculator[]>('list_calculators');
export const detectCalculator = (device?: string) => invoke<CalculatorInfo>('detect_calculator', on(device));
/** Asks the calculator about itself (no sign-in needed); fails as `detect_calculator` does when there is none. */
export const getCalculatorInfo = (device?: string) => invoke<CalculatorDetails>('get_calculator_info', on(device));
export const getCalculatorId = (device?: string) => invoke<string>('get_calculator_id', on(device));
/**
 * Sends a variable file or a Flash application file (`.8ek`) under `name`. `data` goes out as a plain
 * array of byte values (a typed array would not survive JSON).
 */
export const sendFile = (name: string, data: ArrayLike<number>, device?: string) =>
  invoke<null>('send_file', on(device, { name, data: Array.from(data) }));
export const transferApp = (appId: string, device?: string) => invoke<null>('transfer_app', on(device, { appId }));
/**
 * The same file to several calculators at once: checked once, then sent to each in parallel. The
 * call fails only for what comes before sending; each calculator's own outcome is in the answer.
 */
export const sendFileToMany = (name: string, data: ArrayLike<number>, devices: Devices) =>
  invoke<DeviceResults>('send_file', { name, data: Array.from(data), devices });
/** The app to several calculators at once: downloaded and verified once, then as `sendFileToMany`. */
export const transferAppToMany = (appId: string, devices: Devices) =>
  invoke<DeviceResults>('transfer_app', { appId, devices });

export const listVariables = (device?: string) => invoke<VariableListing>('list_variables', on(device));
/**
 * The variable as a complete calculator file (an application as its Flash file, `.8ek`);
 * `transfer-progress` events (stage "receiving") may come meanwhile.
 */
export const receiveVariable = ({ name_hex, type }: VariableId, device?: string) =>
  invoke<FileToSave>('receive_variable', on(device, { name_hex, type }));
export const deleteVariable = ({ name_hex, type }: VariableId, device?: string) =>
  invoke<null>('delete_variable', on(device, { name_hex, type }));
export const takeScreenshot = (device?: string) => invoke<Screenshot>('take_screenshot', on(device));
/**
 * Asks the user where to put `files` (a save dialog for one, a folder chooser for several) and writes
 * them there; the page never sees the place. Null when the user cancelled.
 */
export const saveFiles = (files: FileToSave[]) =>
  invoke<SaveOutcome | null>('save_files', {
    files: files.map(({ file_name, data_base64 }) => ({ file_name, data_base64 })),
  });

// Each driver answer also tells which platform's wording the page uses (lib/driverPlatform.ts).
export const checkDriverStatus = () => invoke<DriverStatus>('check_driver_status').then(noteDriverPlatform);
export const fixDriver = () => invoke<DriverStatus>('fix_driver').then(noteDriverPlatform);

/** Calls `callback` with every `transfer-progress` payload; returns a function that stops it. */
export const onTransferProgress = (callback: (progress: TransferProgress) => void) =>
  listen<TransferProgress>(TRANSFER_PROGRESS_EVENT, callback);
