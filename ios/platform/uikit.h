// The part of the platform's user-interface kit that the movie player uses:
// the application's key window, views with their frames, subviews, opacity,
// background colours and layers. On the device these come from the system;
// here they are a small model of our own that keeps the same behaviour.
#pragma once

#import <Foundation/Foundation.h>

#include "ios/platform/geometry.h"

@interface UIColor : NSObject {
    CGFloat _red, _green, _blue, _alpha;
}
+ (UIColor*)colorWithRed:(CGFloat)red green:(CGFloat)green blue:(CGFloat)blue alpha:(CGFloat)alpha;
+ (UIColor*)blackColor;
- (BOOL)getRed:(CGFloat*)red green:(CGFloat*)green blue:(CGFloat*)blue alpha:(CGFloat*)alpha;
@end

// What a view draws; a view makes its layer from its class's layerClass.
@interface CALayer : NSObject
@end

@interface UIView : NSObject {
    CGRect _frame;
    BOOL _opaque;
    UIColor* _backgroundColor;
    CALayer* _layer;
    NSMutableArray* _subviews;
    // Not retained: the superview retains its subviews.
    UIView* _superview;
}
+ (Class)layerClass;
- (id)init;
- (id)initWithFrame:(CGRect)frame;
- (CGRect)frame;
- (void)setFrame:(CGRect)frame;
- (BOOL)isOpaque;
- (void)setOpaque:(BOOL)opaque;
- (UIColor*)backgroundColor;
- (void)setBackgroundColor:(UIColor*)color;
- (CALayer*)layer;
// A snapshot, back to front.
- (NSArray*)subviews;
- (UIView*)superview;
// Moves the view from any other superview to the front of this one.
- (void)addSubview:(UIView*)view;
- (void)removeFromSuperview;
@end

@interface UIWindow : UIView
// Makes this the application's key window until it is destroyed or another
// window becomes key.
- (void)makeKeyAndVisible;
@end

@interface UIApplication : NSObject {
    // Not retained: a window stops being key when it is destroyed.
    UIWindow* _keyWindow;
}
+ (UIApplication*)sharedApplication;
- (UIWindow*)keyWindow;
@end
