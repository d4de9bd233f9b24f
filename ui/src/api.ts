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

/** The payload of a `transfer-progress` event. */
export interface TransferProgress {
  stage: string;
  progress: number;
  message: string;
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

export const detectCalculator = () => invoke<CalculatorInfo>('detect_calculator');
/** Asks the calculator about itself (no sign-in needed); fails as `detect_calculator` does when there is none. */
export const getCalculatorInfo = () => invoke<CalculatorDetails>('get_calculator_info');
export const getCalculatorId = () => invoke<string>('get_calculator_id');
/**
 * Sends a variable file or a Flash application file (`.8ek`) under `name`. `data` goes out as a plain
 * array of byte values (a typed array would not survive JSON).
 */
export const sendFile = (name: string, data: ArrayLike<number>) =>
  invoke<null>('send_file', { name, data: Array.from(data) });
export const transferApp = (appId: string) => invoke<null>('transfer_app', { appId });

export const listVariables = () => invoke<VariableListing>('list_variables');
/**
 * The variable as a complete calculator file (an application as its Flash file, `.8ek`);
 * `transfer-progress` events (stage "receiving") may come meanwhile.
 */
export const receiveVariable = ({ name_hex, type }: VariableId) =>
  invoke<FileToSave>('receive_variable', { name_hex, type });
export const deleteVariable = ({ name_hex, type }: VariableId) => invoke<null>('delete_variable', { name_hex, type });
export const takeScreenshot = () => invoke<Screenshot>('take_screenshot');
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
