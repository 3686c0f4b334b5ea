// `DescribedDialog`: draws a dialog described as data (its fields and its actions), keeping the
// values typed into it until an action is pressed. Loaded on demand by the shell for quick
// settings; the same description goes to remote viewers.
import { useId, useRef, useState } from 'react';
import {
  initialDialogValues,
  primaryActionId,
  type DescribedDialogField,
  type DescribedDialogSpec,
  type DialogValue,
  type DialogValues,
} from '../../common/dialogs/describedDialogSpec';
import { Button } from '../../common/ui/Button';
import { Checkbox } from '../../common/ui/Checkbox';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../../common/ui/Dialog';
import { Label } from '../../common/ui/Label';

export interface DescribedDialogProps {
  open: boolean;
  desc: DescribedDialogSpec;
  /** An action was pressed, with the values as they are now; the dialog does not close itself. */
  onSubmit(actionId: string, values: DialogValues): void;
  /** Called with false on Escape, a click outside or any other close request. */
  onOpenChange(open: boolean): void;
}

interface Filled {
  readonly key: string;
  readonly open: boolean;
  readonly values: DialogValues;
}

const inputClass =
  'h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50';

export function DescribedDialog({ open, desc, onSubmit, onOpenChange }: DescribedDialogProps) {
  const key = JSON.stringify(desc);
  const [filled, setFilled] = useState<Filled>(() => ({
    key,
    open,
    values: initialDialogValues(desc),
  }));
  // Filled again when the dialog opens and when its description changes while it is open
  // (for quick settings: the settings changed, here or in another window).
  if (open && (!filled.open || filled.key !== key))
    setFilled({ key, open: true, values: initialDialogValues(desc) });
  else if (!open && filled.open) setFilled({ ...filled, open: false });

  const values = filled.values;
  const setValue = (id: string, value: DialogValue) =>
    setFilled((current) => ({ ...current, values: { ...current.values, [id]: value } }));
  const primary = primaryActionId(desc);
  const primaryButton = useRef<HTMLButtonElement | null>(null);

  return (
    <Dialog open={open} onOpenChange={(next) => next || onOpenChange(false)}>
      <DialogContent
        showCloseButton={false}
        data-dialog-id={desc.id}
        onOpenAutoFocus={(event) => {
          if (primaryButton.current === null) return;
          event.preventDefault();
          primaryButton.current.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle>{desc.title}</DialogTitle>
          {desc.description !== undefined && (
            <DialogDescription>{desc.description}</DialogDescription>
          )}
        </DialogHeader>
        {(desc.fields ?? []).map((field) => (
          <DialogField
            key={field.id}
            field={field}
            value={values[field.id]}
            onChange={(value) => setValue(field.id, value)}
          />
        ))}
        <DialogFooter>
          {desc.actions.map((action) => (
            <Button
              key={action.id}
              ref={action.id === primary ? primaryButton : undefined}
              variant={action.variant === 'outline' ? 'outline' : 'default'}
              data-action-id={action.id}
              onClick={() => onSubmit(action.id, values)}
            >
              {action.label}
            </Button>
          ))}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function DialogField({
  field,
  value,
  onChange,
}: {
  field: DescribedDialogField;
  value: DialogValue | undefined;
  onChange(value: DialogValue): void;
}) {
  const id = useId();
  const hint = field.hint !== undefined && (
    <p className="text-xs text-muted-foreground">{field.hint}</p>
  );
  if (field.kind === 'toggle') {
    return (
      <div className="flex flex-col gap-1">
        <div className="flex items-center gap-2">
          <Checkbox
            id={id}
            data-field-id={field.id}
            checked={value === true}
            onCheckedChange={(checked) => onChange(checked === true)}
          />
          <Label htmlFor={id}>{field.label}</Label>
        </div>
        {hint}
      </div>
    );
  }
  let input;
  if (field.kind === 'select') {
    input = (
      <select
        id={id}
        data-field-id={field.id}
        className={inputClass}
        value={value === undefined ? '' : String(value)}
        onChange={(event) => onChange(event.target.value)}
      >
        {(field.options ?? []).map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  } else if (field.kind === 'number') {
    input = (
      <input
        id={id}
        data-field-id={field.id}
        type="number"
        className={inputClass}
        min={field.min}
        max={field.max}
        step={field.step}
        value={typeof value === 'number' ? value : value === undefined ? '' : String(value)}
        // An emptied box gives 0.
        onChange={(event) => onChange(Number(event.target.value))}
      />
    );
  } else {
    input = (
      <input
        id={id}
        data-field-id={field.id}
        type="text"
        className={inputClass}
        value={value === undefined ? '' : String(value)}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  }
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={id}>{field.label}</Label>
      {input}
      {hint}
    </div>
  );
}
