import { Slot } from '@radix-ui/react-slot';
import type { ComponentProps } from 'react';
import { cn } from '../lib/cn';

// Looks as data: each variant and size is one row of classes.
const base =
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium outline-none transition-colors focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";

export const buttonVariantClasses = {
  default: 'bg-primary text-primary-foreground hover:bg-primary/90',
  outline: 'border border-border bg-background hover:bg-muted hover:text-foreground',
  secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/80',
  ghost: 'hover:bg-muted hover:text-foreground',
  destructive:
    'bg-destructive/10 text-destructive hover:bg-destructive/20 focus-visible:ring-destructive/30',
  link: 'text-primary underline-offset-4 hover:underline',
} as const;

export const buttonSizeClasses = {
  default: 'h-8 px-3',
  xs: 'h-6 gap-1 px-2 text-xs',
  sm: 'h-7 gap-1.5 px-2.5 text-[0.8rem]',
  lg: 'h-9 px-4',
  icon: 'size-8',
  'icon-xs': 'size-6',
  'icon-sm': 'size-7',
  'icon-lg': 'size-9',
} as const;

export type ButtonVariant = keyof typeof buttonVariantClasses;
export type ButtonSize = keyof typeof buttonSizeClasses;

export interface ButtonLook {
  variant?: ButtonVariant;
  size?: ButtonSize;
  className?: string;
}

/** The class text of a button look, for elements that should look like a button. */
export function buttonVariants({
  variant = 'default',
  size = 'default',
  className,
}: ButtonLook = {}): string {
  return cn(base, buttonVariantClasses[variant], buttonSizeClasses[size], className);
}

export type ButtonProps = ComponentProps<'button'> &
  ButtonLook & {
    /** Render the one child element (a link, say) with the button's look instead of a button. */
    asChild?: boolean;
  };

export function Button({ variant, size, className, asChild = false, ...props }: ButtonProps) {
  const Component = asChild ? Slot : 'button';
  return (
    <Component
      data-slot="button"
      data-variant={variant ?? 'default'}
      className={buttonVariants({ variant, size, className })}
      {...props}
    />
  );
}
