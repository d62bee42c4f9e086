#import "ios/platform/uikit.h"

@interface UIApplication ()
- (void)setKeyWindow:(UIWindow*)window;
@end

@implementation UIColor

+ (UIColor*)colorWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha {
    UIColor* color = [[self alloc] init];
    color->_red = red;
    color->_green = green;
    color->_blue = blue;
    color->_alpha = alpha;
    return [color autorelease];
}

+ (UIColor*)blackColor {
    // One shared instance for the process, as the platform keeps it.
    static UIColor* black = [[UIColor colorWithRed:0 green:0 blue:0 alpha:1] retain];
    return black;
}

- (BOOL)getRed:(CGFloat*)red green:(CGFloat*)green blue:(CGFloat*)blue alpha:(CGFloat*)alpha {
    if (red) *red = _red;
    if (green) *green = _green;
    if (blue) *blue = _blue;
    if (alpha) *alpha = _alpha;
    return YES;
}

@end

@implementation CALayer
@end

@implementation UIView

+ (Class)layerClass {
    return [CALayer class];
}

- (id)init {
    return [self initWithFrame:CGRectZero];
}

- (id)initWithFrame:(CGRect)frame {
    self = [super init];
    if (!self) return nil;
    _frame = frame;
    _layer = [[[[self class] layerClass] alloc] init];
    _subviews = [[NSMutableArray alloc] init];
    return self;
}

- (void)dealloc {
    for (NSUInteger i = 0, n = [_subviews count]; i < n; i++)
        static_cast<UIView*>([_subviews objectAtIndex:i])->_superview = nil;
    [_subviews release];
    [_layer release];
    [_backgroundColor release];
    [super dealloc];
}

- (CGRect)frame {
    return _frame;
}

- (void)setFrame:(CGRect)frame {
    _frame = frame;
}

- (BOOL)isOpaque {
    return _opaque;
}

- (void)setOpaque:(BOOL)opaque {
    _opaque = opaque;
}

- (UIColor*)backgroundColor {
    return _backgroundColor;
}

- (void)setBackgroundColor:(UIColor*)color {
    [color retain];
    [_backgroundColor release];
    _backgroundColor = color;
}

- (CALayer*)layer {
    return _layer;
}

- (NSArray*)subviews {
    return [NSArray arrayWithArray:_subviews];
}

- (UIView*)superview {
    return _superview;
}

- (void)addSubview:(UIView*)view {
    if (!view || view == self) return;
    // Keep the view alive while it leaves its old superview.
    [view retain];
    [view removeFromSuperview];
    [_subviews addObject:view];
    view->_superview = self;
    [view release];
}

- (void)removeFromSuperview {
    UIView* superview = _superview;
    if (!superview) return;
    _superview = nil;
    [superview->_subviews removeObjectIdenticalTo:self];
}

@end

@implementation UIWindow

- (void)makeKeyAndVisible {
    [[UIApplication sharedApplication] setKeyWindow:self];
}

- (void)dealloc {
    UIApplication* application = [UIApplication sharedApplication];
    if ([application keyWindow] == self) [application setKeyWindow:nil];
    [super dealloc];
}

@end

@implementation UIApplication

+ (UIApplication*)sharedApplication {
    static UIApplication* shared = [[UIApplication alloc] init];
    return shared;
}

- (UIWindow*)keyWindow {
    return _keyWindow;
}

- (void)setKeyWindow:(UIWindow*)window {
    _keyWindow = window;
}

@end
