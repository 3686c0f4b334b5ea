// A dialog described as data: the same record is drawn in a window by `DescribedDialog` and
// offered to a remote viewer, and an answer from either side is one action id and a record of
// field values.

export type DialogFieldKind = 'select' | 'number' | 'toggle' | 'text' | 'picker';
export type DialogValue = string | number | boolean;
/** Field id → the field's current value. */
export type DialogValues = Record<string, DialogValue>;

export interface DialogOption {
  readonly value: string;
  readonly label: string;
}

export interface DialogChoice {
  readonly value: string;
  readonly label: string;
  readonly detail?: string;
}

export interface DescribedDialogField {
  readonly id: string;
  readonly label: string;
  readonly kind: DialogFieldKind;
  readonly value: DialogValue;
  readonly options?: readonly DialogOption[];
  readonly min?: number;
  readonly max?: number;
  readonly step?: number;
  readonly hint?: string;
  /** Shown by remote viewers only. */
  readonly placeholder?: string;
  /** For a picker, shown by remote viewers only. */
  readonly choices?: readonly DialogChoice[];
}

export interface DescribedDialogAction {
  readonly id: string;
  readonly label: string;
  readonly variant?: 'outline' | 'destructive' | 'default';
  readonly primary?: boolean;
}

export interface DescribedDialogSpec {
  readonly id: string;
  readonly title: string;
  readonly description?: string;
  readonly fields?: readonly DescribedDialogField[];
  readonly actions: readonly DescribedDialogAction[];
}

export interface DialogAnswer {
  readonly action: string;
  readonly values: DialogValues;
}

/** Each field's id mapped to its initial value. */
export function initialDialogValues(desc: DescribedDialogSpec): DialogValues {
  const values: DialogValues = {};
  for (const field of desc.fields ?? []) values[field.id] = field.value;
  return values;
}

/** The action that takes the keyboard first: the first marked primary, else the first. */
export function primaryActionId(desc: DescribedDialogSpec): string | undefined {
  return (desc.actions.find((action) => action.primary === true) ?? desc.actions[0])?.id;
}

export const MAX_DIALOG_TEXT = 2000;

/**
 * The values of an answer that came from outside the window, checked against the description:
 * a missing value or one of the wrong type becomes the field's initial value, a number is
 * limited to the field's bounds, a select value must be one of its options, and texts are cut
 * to 2000 characters. Values for ids the description does not name are dropped.
 */
export function checkDialogValues(desc: DescribedDialogSpec, values: unknown): DialogValues {
  const given =
    typeof values === 'object' && values !== null && !Array.isArray(values)
      ? (values as Record<string, unknown>)
      : {};
  const checked: DialogValues = {};
  for (const field of desc.fields ?? []) {
    const value = Object.prototype.hasOwnProperty.call(given, field.id)
      ? given[field.id]
      : undefined;
    checked[field.id] = checkedValue(field, value);
  }
  return checked;
}

function checkedValue(field: DescribedDialogField, value: unknown): DialogValue {
  switch (field.kind) {
    case 'toggle':
      return typeof value === 'boolean' ? value : field.value;
    case 'number': {
      if (typeof value !== 'number' || !Number.isFinite(value)) return field.value;
      let limited = value;
      if (field.min !== undefined) limited = Math.max(field.min, limited);
      if (field.max !== undefined) limited = Math.min(field.max, limited);
      return limited;
    }
    case 'select':
      return typeof value === 'string' && (field.options ?? []).some((o) => o.value === value)
        ? value
        : field.value;
    default:
      return typeof value === 'string' ? value.slice(0, MAX_DIALOG_TEXT) : field.value;
  }
}

/** The same description, compared by content (the shell rebuilds it on every draw). */
export function sameDialogSpec(
  a: DescribedDialogSpec | undefined,
  b: DescribedDialogSpec | undefined,
) {
  return a === b || (a !== undefined && b !== undefined && JSON.stringify(a) === JSON.stringify(b));
}
